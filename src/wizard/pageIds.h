// The wizard's page ids: the frame adds the pages at these ids, and a page that is in no wizard yet
// (tests) takes its own from here. Pages move on by adding to their own id (the next page is +10).
#pragma once

namespace pageIds {
inline constexpr int Intro = 10;
inline constexpr int License = 30;
inline constexpr int ManifestSelection = 40;
inline constexpr int ComponentSelection = 50;
inline constexpr int DownloadAndVerify = 60;
inline constexpr int InstallUninstall = 70;
inline constexpr int Finished = 80;
}  // namespace pageIds
