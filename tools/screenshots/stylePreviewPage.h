// A wizard page holding one of each control the style sheet styles, for reviewing the sheet.
#pragma once

class QWizardPage;

QWizardPage *stylePreviewPage();
