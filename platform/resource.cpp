// Resource registry of the modules, and the pointer and bitmap loads.
//
// [SECTION] Registry: tables of the modules, lookup
// [SECTION] Handles: generation-checked tables of loaded pointers and bitmaps
// [SECTION] Pointers
// [SECTION] Bitmaps

#include "pmlog.h"
#include "resourcepriv.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

static_assert(sizeof(LHANDLE) >= 8, "handles carry their generation in the upper 32 bits");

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

// index + 1 in bits 0-23, the table's tag in bits 24-31, the slot's
// generation in bits 32-63: a stale handle or one of another kind never
// matches a live slot.
template <typename T>
class HandleTable {
public:
    explicit HandleTable(unsigned tag) : tag(tag) {}

    LHANDLE add(T value)
    {
        size_t index;
        if (!freeCells.empty()) {
            index = freeCells.back();
            freeCells.pop_back();
        } else {
            if (cells.size() >= indexMask)
                return 0;
            index = cells.size();
            cells.emplace_back();
        }
        Slot &s = cells[index];
        s.value = std::make_unique<T>(std::move(value));
        return (LHANDLE)(index + 1) | (LHANDLE)tag << 24 | (LHANDLE)s.generation << 32;
    }

    T *find(LHANDLE h)
    {
        Slot *s = slotOf(h);
        return s ? s->value.get() : nullptr;
    }

    bool remove(LHANDLE h)
    {
        Slot *s = slotOf(h);
        if (!s)
            return false;
        release(*s);
        freeCells.push_back((h & indexMask) - 1);
        return true;
    }

    void clear()
    {
        freeCells.clear();
        for (size_t i = cells.size(); i-- > 0;) {
            if (cells[i].value)
                release(cells[i]);
            freeCells.push_back(i);
        }
    }

private:
    struct Slot {
        uint32_t generation = 1;
        std::unique_ptr<T> value;
    };

    static constexpr LHANDLE indexMask = 0xFFFFFF;

    Slot *slotOf(LHANDLE h)
    {
        LHANDLE index = h & indexMask;
        if (!index || index > cells.size() || ((h >> 24) & 0xFF) != tag)
            return nullptr;
        Slot &s = cells[index - 1];
        if (!s.value || (uint32_t)(h >> 32) != s.generation)
            return nullptr;
        return &s;
    }

    static void release(Slot &s)
    {
        s.value.reset();
        if (++s.generation == 0)
            s.generation = 1;
    }

    unsigned tag;
    std::vector<Slot> cells;
    std::vector<size_t> freeCells;
};

HandleTable<QIcon> pointers(0xA5);
HandleTable<QImage> bitmaps(0xB7);
std::map<std::pair<HMODULE, ULONG>, QIcon> iconCache;
bool cleanupArmed = false;

// Pixmaps must not outlive the application object; handles still open then
// die with it.
void releaseDecoded()
{
    iconCache.clear();
    pointers.clear();
    bitmaps.clear();
    cleanupArmed = false;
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

}

// [SECTION] Pointers

static QIcon decodePointer(HMODULE module, ULONG id)
{
    auto cached = iconCache.find({module, id});
    if (cached != iconCache.end())
        return cached->second;
    QIcon icon;
    for (const RESOURCEENTRY &e : entriesOf(module, RT_POINTER, id)) {
        QImage image = QImage::fromData(static_cast<const uchar *>(e.data), (int)e.size, "PNG");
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
    return pointers.add(icon);
}

BOOL WinDestroyPointer(HPOINTER hptr)
{
    return pointers.remove(hptr);
}

QIcon pmPointerIcon(HPOINTER hptr)
{
    const QIcon *icon = pointers.find(hptr);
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
    QImage image = QImage::fromData(static_cast<const uchar *>(data), (int)size, "PNG");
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
    return bitmaps.add(std::move(image));
}

BOOL GpiDeleteBitmap(HBITMAP hbm)
{
    return bitmaps.remove(hbm);
}

const QImage *pmBitmapImage(HBITMAP hbm)
{
    return bitmaps.find(hbm);
}
