// The style preview page: every role of the style sheet (object names the sheet selects on, the
// controls it styles, enabled and disabled) on one page.
#include "stylePreviewPage.h"

#include "utils/brand/progressRow.h"


#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWizardPage>

// Builds a new parentless page on each call, and the caller owns it. Every widget created below
// becomes a child of it once its layout is installed, so deleting the page deletes them all.
QWizardPage *stylePreviewPage()
{
    auto *page = new QWizardPage;
    page->setTitle("Style preview");
    page->setSubTitle("Every role of the style sheet on one page.");
    // Passing the page makes this the page's layout, which reparents each widget added to it.
    auto *layout = new QVBoxLayout(page);
    auto *eyebrow = new QLabel("EYEBROW");
    // Object names are what the sheet's #name selectors match, so these strings must stay in step
    // with the sheet.
    eyebrow->setObjectName("eyebrow");
    auto *title = new QLabel("Page title");
    title->setObjectName("pageTitle");
    layout->addWidget(eyebrow);
    layout->addWidget(title);

    auto *card = new QFrame;
    card->setObjectName("card");
    auto *grid = new QGridLayout(card);
    auto *muted = new QLabel("Muted text");
    muted->setObjectName("muted");
    auto *caption = new QLabel("Caption");
    caption->setObjectName("caption");
    auto *ok = new QLabel("7.5-1");
    ok->setObjectName("successValue");
    auto *bad = new QLabel("Failed");
    bad->setObjectName("dangerValue");
    auto *pill = new QLabel("FOUND");
    pill->setObjectName("statusPill");
    // Row 0 fills columns 0 to 4, which sets the grid to the five columns that the spans below fit
    // into.
    grid->addWidget(muted, 0, 0);
    grid->addWidget(caption, 0, 1);
    grid->addWidget(ok, 0, 2);
    grid->addWidget(bad, 0, 3);
    grid->addWidget(pill, 0, 4);
    auto *check = new QCheckBox("vexa-worker");
    check->setChecked(true);
    auto *unchecked = new QCheckBox("vexa-supervisor");
    auto *disabled = new QCheckBox("vexa-core (disabled)");
    disabled->setEnabled(false);
    grid->addWidget(check, 1, 0);
    grid->addWidget(unchecked, 1, 1);
    // Spans one row and two columns, 2 and 3, matching the line edit below.
    grid->addWidget(disabled, 1, 2, 1, 2);
    auto *combo = new QComboBox;
    combo->addItems({"Ubuntu-22.04-amd64", "CENTOS-7-x86_64"});
    auto *edit = new QLineEdit("supervisor.example");
    auto *password = new QLineEdit("secret");
    // Masked echo shows how the sheet renders password fields without displaying the text.
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(combo, 2, 0, 1, 2);
    grid->addWidget(edit, 2, 2, 1, 2);
    grid->addWidget(password, 2, 4);
    layout->addWidget(card);

    auto *group = new QGroupBox("Role");
    auto *groupLayout = new QVBoxLayout(group);
    auto *radio = new QRadioButton("Worker");
    // Both radio buttons end up children of the group box, so they are auto-exclusive and Custom
    // starts unchecked.
    radio->setChecked(true);
    groupLayout->addWidget(radio);
    groupLayout->addWidget(new QRadioButton("Custom"));
    layout->addWidget(group);

    auto *progress = new brandWidgets::ProgressRow;
    // A value of 40 shows a partly filled bar, while the second row at 100 under its own object
    // name shows the completed look.
    progress->bar()->setValue(40);
    auto *done = new brandWidgets::ProgressRow;
    done->bar()->setObjectName("successBar");
    done->bar()->setValue(100);
    layout->addWidget(progress);
    layout->addWidget(done);
    auto *browser = new QTextBrowser;
    browser->setHtml("<h3>Licence</h3><p>Agreement text in a browser.</p>");
    layout->addWidget(browser);
    auto *row = new QHBoxLayout;
    auto *primary = new QPushButton("Primary");
    primary->setObjectName("primaryButton");
    auto *plain = new QPushButton("Plain");
    auto *text = new QPushButton("Text button");
    text->setObjectName("textButton");
    auto *off = new QPushButton("Disabled");
    // The disabled push button covers the sheet's disabled state, as the disabled check box does
    // above.
    off->setEnabled(false);
    row->addWidget(primary);
    row->addWidget(plain);
    row->addWidget(text);
    row->addWidget(off);
    // The stretch after the buttons keeps them packed to the left.
    row->addStretch(1);
    layout->addLayout(row);
    return page;
}
