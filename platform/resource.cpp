// Resource registry of the modules, and the pointer and bitmap loads.
//
// [SECTION] Registry: tables of the modules, lookup
// [SECTION] Handles: open pointers and bitmaps, released with the application
// [SECTION] Pointers
// [SECTION] Bitmaps

#include "handletable.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// [SECTION] Registry

namespace {

// Keeps tables of resource entries per module and turns PNG data in them into icons and bitmaps
// behind handles. Registration appends to a module's table; loads copy the matching entries out
// under the lock and decode outside it. Pointers go through an icon cache whose engine reads sizes
// from the PNG headers and decodes at the first draw, while bitmaps are decoded at once on each
// load. The application object must exist before a load, because the first one arms the cleanup
// that drops cache and handles with it. The mutex guards the registry alone, not the cache or the
// handle sets.
std::mutex registryLock;
std::map<HMODULE, std::vector<RESOURCEENTRY>> registry;

// Returns copies of the entries, so the caller needs no lock afterwards. The data pointers inside
// still refer to the registrant's memory, which has to stay in place as long as anything may
// decode from it.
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
    // A null table with count 0 passes and succeeds; it merely leaves the module with an empty
    // table.
    if (!entries && count) {
        pmLog("pmRegisterResources:  null table for module 0x%08lx.\n", (unsigned long)module);
        return FALSE;
    }
    // All entries are checked before the first is stored, so a bad one rejects the whole call and
    // leaves the registry as it was.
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
    // Appends, so a module may register in several calls. Entries with the same type and id stay
    // side by side: for a pointer they are its different sizes, for pmFindResource the earliest
    // wins.
    table.insert(table.end(), entries, entries + count);
    return TRUE;
}

// Yields the registered memory itself, not a copy. `size` may be null, and is left untouched when
// nothing matches.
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
// The handles now open in each table, kept so that releaseDecoded can close what the program left
// open.
std::set<LHANDLE> openPointers, openBitmaps;
// One icon per module and id. Copies of a QIcon share their engine, so handles to the same pointer
// also share the decoded pixmaps.
std::map<std::pair<HMODULE, ULONG>, QIcon> iconCache;
bool cleanupArmed = false;

// Pixmaps must not outlive the application object; handles still open then
// die with it.
void releaseDecoded()
{
    iconCache.clear();
    // Removes from the table directly: closeHandle would erase from the set this loop is walking.
    for (LHANDLE h : openPointers)
        pointers.remove(h);
    for (LHANDLE h : openBitmaps)
        bitmaps.remove(h);
    openPointers.clear();
    openBitmaps.clear();
    // Lets a later application object arm the routine again; Qt runs a post routine once, when the
    // application is destroyed.
    cleanupArmed = false;
}

// Wraps the object in a shared_ptr for the table. A handle of 0 means the table took nothing, so
// it is not recorded as open and goes back to the caller as the failure value.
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
    // The table decides whether the handle is valid; an unknown or already closed one gives FALSE
    // and leaves the set alone.
    if (!table.remove(h))
        return FALSE;
    live.erase(h);
    return TRUE;
}

// Every function that creates an icon or bitmap here calls this first. It refuses to work without
// the application object and registers releaseDecoded once per application.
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
    // fromRawData does not copy, so `data` must stay valid until the read is done. The returned
    // image has its own pixels; it is null if decoding fails.
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char *>(data), (int)size);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}

// [SECTION] Pointers

namespace {

// Width and height from a PNG's header, or an empty size when the bytes do
// not start like a PNG.
QSize pngSize(const void *data, ULONG size)
{
    const unsigned char *b = static_cast<const unsigned char *>(data);
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. That also covers the reads up to byte 23 below.
    if (size < 33 || memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0)
        return QSize();
    // PNG numbers are big-endian: bytes 00 00 01 00 give 256. With the top bit set the result is
    // negative, which the next check rejects.
    auto word = [b](int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
    int width = word(16), height = word(20);
    // The 4096 limit also keeps the area products in bestFor within an int: 4096 * 4096 is
    // 16777216.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return QSize();
    return QSize(width, height);
}

// One size of a pointer. `data` is borrowed from the registry entry, `dim` comes from the header,
// and the pixmaps stay null until first needed. `unreadable` is set when decoding fails and takes
// the image out of all later choices.
struct PointerImage {
    const void *data;
    ULONG size;
    QSize dim;
    QPixmap normal, disabled;
    bool unreadable;
};

// A window loads a dozen pointers at three sizes each and shows few of
// them, most at one size: each image is decoded the first time it is drawn.
class PointerIconEngine : public QIconEngine {
public:
    PointerIconEngine(HMODULE module, ULONG id, std::vector<PointerImage> images)
        : module(module), id(id), images(std::move(images))
    {
    }
    // The copy borrows the same PNG data and shares the pixmaps decoded so far; what either engine
    // decodes later is its own.
    QIconEngine *clone() const override { return new PointerIconEngine(*this); }
    bool isNull() override { return images.empty(); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const PointerImage &image : images)
            if (!image.unreadable)
                sizes.append(image.dim);
        return sizes;
    }

    // Answers from the header sizes, without decoding anything.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        PointerImage *image = bestFor(size);
        return image ? fitted(image->dim, size) : QSize();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        PointerImage *image;
        // Each failed decode marks its image unreadable, so bestFor offers another one next time.
        // The loop ends with a decoded image or, once none is left, with null.
        while ((image = bestFor(size)) && !decoded(*image))
            ;
        if (!image)
            return QPixmap();
        QPixmap pm = image->normal;
        if (mode == QIcon::Disabled) {
            // The disabled look is made from the unscaled image and kept, so one copy serves every
            // requested size.
            if (image->disabled.isNull()) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                image->disabled =
                    QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &option);
            }
            pm = image->disabled;
        }
        // Shrinks but does not enlarge: a 64x32 image asked for at 20x20 becomes 20x10, a 16x16
        // one stays 16x16.
        QSize want = fitted(pm.size(), size);
        if (want != pm.size())
            pm = pm.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Asks for device pixels so that dense screens get a sharper image: a 16x16 rectangle at
        // ratio 2 requests 32x32, which is then drawn into the 16x16 rectangle.
        qreal density = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * density, mode, state));
    }

private:
    // No larger than asked, keeping the proportions.
    static QSize fitted(QSize dim, const QSize &size)
    {
        if (dim.width() > size.width() || dim.height() > size.height())
            dim.scale(size, Qt::KeepAspectRatio);
        return dim;
    }

    // The smallest image that covers the size, else the largest.
    PointerImage *bestFor(const QSize &size)
    {
        PointerImage *cover = nullptr, *largest = nullptr;
        for (PointerImage &image : images) {
            if (image.unreadable)
                continue;
            auto area = [](const PointerImage *i) { return i->dim.width() * i->dim.height(); };
            if (image.dim.width() >= size.width() && image.dim.height() >= size.height() &&
                (!cover || area(&image) < area(cover)))
                cover = &image;
            if (!largest || area(&image) > area(largest))
                largest = &image;
        }
        return cover ? cover : largest;
    }

    bool decoded(PointerImage &image)
    {
        if (!image.normal.isNull())
            return true;
        QImage decoded = decodePng(image.data, image.size);
        if (decoded.isNull()) {
            pmLog("Pointer %u of module 0x%08lx:  an image is not a readable PNG.\n", id,
                  (unsigned long)module);
            image.unreadable = true;
            return false;
        }
        image.normal = QPixmap::fromImage(decoded);
        return true;
    }

    HMODULE module;
    ULONG id;
    std::vector<PointerImage> images;
};

}

// Checks headers only; images with a bad one are logged and left out. A pointer without usable
// images is not cached, so a later registration can still supply it, whereas a cached icon keeps
// the set of images it was built from.
static QIcon decodePointer(HMODULE module, ULONG id)
{
    auto cached = iconCache.find({module, id});
    if (cached != iconCache.end())
        return cached->second;
    std::vector<PointerImage> images;
    for (const RESOURCEENTRY &e : entriesOf(module, RT_POINTER, id)) {
        QSize dim = pngSize(e.data, e.size);
        if (dim.isEmpty()) {
            pmLog("Pointer %u of module 0x%08lx:  an image is not a readable PNG.\n", id,
                  (unsigned long)module);
            continue;
        }
        images.push_back(PointerImage{e.data, e.size, dim, QPixmap(), QPixmap(), false});
    }
    if (images.empty())
        return QIcon();
    // The QIcon takes ownership of the engine.
    QIcon icon(new PointerIconEngine(module, id, std::move(images)));
    iconCache.emplace(std::make_pair(module, id), icon);
    return icon;
}

QIcon pmResourceIcon(HMODULE module, ULONG id)
{
    if (!guiReady("pmResourceIcon"))
        return QIcon();
    return decodePointer(module, id);
}

// Each call opens a handle of its own, even when the icon comes from the cache, and each needs its
// own WinDestroyPointer.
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

HPOINTER WinCreatePointerFromData(const void *data, ULONG size)
{
    if (!guiReady("WinCreatePointerFromData") || !data || !size)
        return 0;
    // Unlike the registered resources, this data may be in any format Qt can detect. It is decoded
    // right here, so the caller may free it after the call.
    QImage image = QImage::fromData(static_cast<const uchar *>(data), (int)size);
    if (image.isNull()) {
        pmLog("WinCreatePointerFromData:  %u bytes are no readable image.\n", size);
        return 0;
    }
    return openHandle(pointers, openPointers, QIcon(QPixmap::fromImage(image)));
}

// Closes the handle only; an icon loaded from a module stays in the cache for the next load.
BOOL WinDestroyPointer(HPOINTER hptr)
{
    return closeHandle(pointers, openPointers, hptr);
}

// The returned copy shares the icon's data and remains usable after the handle is closed.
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
    // A width or height of 0 or less means the image's own, each taken separately: a 40x20 bitmap
    // loaded with 80 and 0 becomes 80x20, without keeping proportions.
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
