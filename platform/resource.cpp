// Resource registry of the modules, and the pointer and bitmap loads.
//
// [SECTION] Registry: tables of the modules, lookup
// [SECTION] Handles: open pointers and bitmaps, released with the application
// [SECTION] Pointers
// [SECTION] Bitmaps

#include "handletable.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// [SECTION] Registry

namespace {

std::mutex registryLock;
std::map<HMODULE, std::vector<RESOURCEENTRY>> registry;

std::vector<RESOURCEENTRY> entriesOf(HMODULE module, ULONG type, ULONG id)
{
    std::lock_guard guard(registryLock);
    std::vector<RESOURCEENTRY> found;
    auto it = registry.find(module);
    if (it == registry.end())
        return found;
    for (const RESOURCEENTRY &e : it->second)
        if (e.type == type && e.id == id)
            found.push_back(e);
    return found;
}

}

BOOL pmRegisterResources(HMODULE module, const RESOURCEENTRY *entries, ULONG count)
{
    if (!entries && count) {
        pmLog("pmRegisterResources:  null table for module 0x%08lx.\n", (unsigned long)module);
        return FALSE;
    }
    for (ULONG i = 0; i < count; i++) {
        const RESOURCEENTRY &e = entries[i];
        if (e.type < RT_POINTER || e.type > RT_MENU || !e.data || !e.size) {
            pmLog("pmRegisterResources:  bad entry %u (type %u, id %u) for module 0x%08lx.\n",
                  i, e.type, e.id, (unsigned long)module);
            return FALSE;
        }
    }
    std::lock_guard guard(registryLock);
    std::vector<RESOURCEENTRY> &table = registry[module];
    table.insert(table.end(), entries, entries + count);
    return TRUE;
}

const void *pmFindResource(HMODULE module, ULONG type, ULONG id, ULONG *size)
{
    std::vector<RESOURCEENTRY> found = entriesOf(module, type, id);
    if (found.empty())
        return nullptr;
    if (size)
        *size = found.front().size;
    return found.front().data;
}

// [SECTION] Handles

namespace {

pm::HandleTable<QIcon> pointers('I');
pm::HandleTable<QImage> bitmaps('B');
std::set<LHANDLE> openPointers, openBitmaps;
std::map<std::pair<HMODULE, ULONG>, QIcon> iconCache;
bool cleanupArmed = false;

// Pixmaps must not outlive the application object; handles still open then
// die with it.
void releaseDecoded()
{
    iconCache.clear();
    for (LHANDLE h : openPointers)
        pointers.remove(h);
    for (LHANDLE h : openBitmaps)
        bitmaps.remove(h);
    openPointers.clear();
    openBitmaps.clear();
    cleanupArmed = false;
}

template <class T>
LHANDLE openHandle(pm::HandleTable<T> &table, std::set<LHANDLE> &live, T object)
{
    LHANDLE h = table.add(std::make_shared<T>(std::move(object)));
    if (h)
        live.insert(h);
    return h;
}

template <class T>
BOOL closeHandle(pm::HandleTable<T> &table, std::set<LHANDLE> &live, LHANDLE h)
{
    if (!table.remove(h))
        return FALSE;
    live.erase(h);
    return TRUE;
}

bool guiReady(const char *caller)
{
    if (!qGuiApp) {
        pmLog("%s:  called before the application object exists.\n", caller);
        return false;
    }
    if (!cleanupArmed) {
        qAddPostRoutine(releaseDecoded);
        cleanupArmed = true;
    }
    return true;
}

// PNG is built into Qt; a reader left to detect the format first loads and
// asks every image plug-in (GIF, ICO, JPEG with libjpeg).
QImage decodePng(const void *data, ULONG size)
{
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char *>(data), (int)size);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}

// [SECTION] Pointers

static QIcon decodePointer(HMODULE module, ULONG id)
{
    auto cached = iconCache.find({module, id});
    if (cached != iconCache.end())
        return cached->second;
    QIcon icon;
    for (const RESOURCEENTRY &e : entriesOf(module, RT_POINTER, id)) {
        QImage image = decodePng(e.data, e.size);
        if (image.isNull()) {
            pmLog("Pointer %u of module 0x%08lx:  an image is not a readable PNG.\n", id,
                  (unsigned long)module);
            continue;
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    if (!icon.isNull())
        iconCache.emplace(std::make_pair(module, id), icon);
    return icon;
}

QIcon pmResourceIcon(HMODULE module, ULONG id)
{
    if (!guiReady("pmResourceIcon"))
        return QIcon();
    return decodePointer(module, id);
}

HPOINTER WinLoadPointer(HWND, HMODULE module, ULONG id)
{
    if (!guiReady("WinLoadPointer"))
        return 0;
    QIcon icon = decodePointer(module, id);
    if (icon.isNull()) {
        pmLog("WinLoadPointer:  no pointer %u in module 0x%08lx.\n", id, (unsigned long)module);
        return 0;
    }
    return openHandle(pointers, openPointers, icon);
}

BOOL WinDestroyPointer(HPOINTER hptr)
{
    return closeHandle(pointers, openPointers, hptr);
}

QIcon pmPointerIcon(HPOINTER hptr)
{
    std::shared_ptr<QIcon> icon = pointers.find(hptr);
    return icon ? *icon : QIcon();
}

// [SECTION] Bitmaps

HBITMAP GpiLoadBitmap(HPS, HMODULE module, ULONG id, LONG width, LONG height)
{
    if (!guiReady("GpiLoadBitmap"))
        return 0;
    ULONG size = 0;
    const void *data = pmFindResource(module, RT_BITMAP, id, &size);
    if (!data) {
        pmLog("GpiLoadBitmap:  no bitmap %u in module 0x%08lx.\n", id, (unsigned long)module);
        return 0;
    }
    QImage image = decodePng(data, size);
    if (image.isNull()) {
        pmLog("GpiLoadBitmap:  bitmap %u of module 0x%08lx is not a readable PNG.\n", id,
              (unsigned long)module);
        return 0;
    }
    int cx = width > 0 ? width : image.width();
    int cy = height > 0 ? height : image.height();
    if (cx != image.width() || cy != image.height()) {
        // A smooth stretch would turn 1-bit images into colour ones.
        Qt::TransformationMode mode =
            image.depth() == 1 ? Qt::FastTransformation : Qt::SmoothTransformation;
        image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, mode);
    }
    return openHandle(bitmaps, openBitmaps, std::move(image));
}

BOOL GpiDeleteBitmap(HBITMAP hbm)
{
    return closeHandle(bitmaps, openBitmaps, hbm);
}

// The table keeps its own reference until GpiDeleteBitmap.
const QImage *pmBitmapImage(HBITMAP hbm)
{
    return bitmaps.find(hbm).get();
}
