// Links: QDesktopServices behind one call.
#include "pmlog.h"
#include "pmuri.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// Only the listed schemes pass, in any letter case. A file address or a bare host name without a
// scheme is refused.
bool openable(const QUrl &url)
{
    static const char *const schemes[] = {"http", "https", "ftp", "mailto", "xmpp"};
    if (!url.isValid())
        return false;
    for (const char *scheme : schemes)
        if (url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QUrl urlOf(PCSZ uri)
{
    // Null gives an empty QUrl, which is not valid, so both entry points refuse it.
    return uri ? QUrl(QString::fromUtf8(uri), QUrl::TolerantMode) : QUrl();
}

} // namespace

BOOL WinIsOpenableUri(PCSZ uri)
{
    return openable(urlOf(uri));
}

BOOL WinOpenUri(PCSZ uri)
{
    QUrl url = urlOf(uri);
    // The check comes first, so the desktop is handed no other scheme.
    if (!openable(url)) {
        pmLog("WinOpenUri:  refused an address that is no web, mail or XMPP address.\n");
        return FALSE;
    }
    return QDesktopServices::openUrl(url) ? TRUE : FALSE;
}
