// Settings of the installer whose values are chosen at deployment. Each has a built-in default and
// an environment variable that overrides it, so a deployment (or a test) can point the installer
// elsewhere without a rebuild.
#pragma once

#include <QString>
#include <QtGlobal>

namespace settings {

namespace detail {
inline QString value(const char *variable, const char *fallback)
{
    const QString set = qEnvironmentVariable(variable);
    return set.isEmpty() ? QString::fromLatin1(fallback) : set;
}

// A base URL without its trailing "/".
inline QString host(const char *variable, const char *fallback)
{
    QString base = value(variable, fallback);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}
}  // namespace detail

// The address users are asked to write to for support.
inline QString supportEmail()
{
    return detail::value("VEXA_SUPPORT_EMAIL", "support@vexa.example.com");
}

// Hosts (scheme and authority, no trailing "/") of the network endpoints; the paths on them are
// the installer's own and are joined where they are used, or below.
inline QString downloadHost()
{
    return detail::host("VEXA_DOWNLOAD_HOST", "https://downloads.vexa.example.com");
}
inline QString documentationHost()
{
    return detail::host("VEXA_DOCUMENTATION_HOST", "https://docs.vexa.example.com");
}
inline QString makerWebSite()
{
    return detail::host("VEXA_MAKER_WEBSITE", "https://www.vexa.example.com");
}

// update_url: the installer download area, always ending in "/".
inline QString updateUrl() { return downloadHost() + QStringLiteral("/downloads/pub/vexaInstaller/"); }
// remote_manifest_dir_url: the manifest repository, always ending in "/".
inline QString remoteManifestDirUrl() { return downloadHost() + QStringLiteral("/downloads/pub/manifests/"); }
// The maker's installer versions page.
inline QString installerVersionsUrl() { return makerWebSite() + QStringLiteral("/downloadversions/"); }
// rtfm_url: the documentation page on installing.
inline QString rtfmUrl() { return documentationHost() + QStringLiteral("/display/VEXA/Installing+Vexa"); }
// The documentation site's start page.
inline QString documentationUrl() { return documentationHost() + QLatin1Char('/'); }
// A page of the documentation site by its path ("/display/VEXA/...").
inline QString documentationPage(const QString &path) { return documentationHost() + path; }
// youtube_playlist_url: the public playlist of installer tutorials (a full URL).
inline QString youtubePlaylistUrl()
{
    return detail::value("VEXA_YOUTUBE_PLAYLIST_URL",
                         "https://www.youtube.com/playlist?list=VEXA_INSTALLER_TUTORIALS");
}

// The release public key that signs installer updates (a PEM key, the path of a PEM file, or the
// raw Ed25519 key in base64). None is built in: a deployment that signs its releases sets it, and
// without it a downloaded installer is started only after the user accepts that it is unverified.
inline QString updatePublicKey() { return qEnvironmentVariable("VEXA_UPDATE_PUBLIC_KEY"); }

}  // namespace settings
