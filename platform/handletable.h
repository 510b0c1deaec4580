/* Internal to the platform layer: checked handles for objects that C-style
 * callers hold as plain integers.
 *
 * A handle packs, from the low bits up, a slot index, the slot's generation
 * and a per-table tag, so a handle that was closed (its slot reused), one
 * from another table, a truncated one or a garbage value is refused instead
 * of dereferenced. Freed slots wait in line before reuse, so a slot's
 * generation comes round again only after many thousand closes. Handles stay
 * below 2^31, so they survive the 32-bit words (ULONG or LONG) some callers
 * keep them in, as window handles do.
 *
 * Objects are shared pointers: a thread still working on an object that
 * another thread closes keeps it alive until it lets go. All members are
 * thread-safe. */
#ifndef PM_HANDLE_TABLE_H
#define PM_HANDLE_TABLE_H

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace pm {

template <class T>
class HandleTable {
public:
    /* tag: an ASCII letter of the table's own, so that its handles are not
     * taken for those of another table. */
    explicit HandleTable(uint8_t tag) : tag(tag & tagMask) {}

    /* 0 when the table is full. */
    uintptr_t add(std::shared_ptr<T> object)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t index;
        if (freeSlots.size() >= minFreeSlots || (slots.size() >= maxSlots && !freeSlots.empty())) {
            index = freeSlots.front();
            freeSlots.pop_front();
        } else {
            if (slots.size() >= maxSlots)
                return 0;
            index = slots.size();
            slots.emplace_back();
        }
        Slot &slot = slots[index];
        slot.object = std::move(object);
        return encode(index, slot.generation);
    }

    std::shared_ptr<T> find(uintptr_t handle) const
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t index = indexOf(handle);
        return index != notFound ? slots[index].object : nullptr;
    }

    /* Returns the object it took out, or null for a handle that is not live. */
    std::shared_ptr<T> remove(uintptr_t handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t index = indexOf(handle);
        if (index == notFound)
            return nullptr;
        Slot &slot = slots[index];
        std::shared_ptr<T> object = std::move(slot.object);
        slot.object.reset();
        slot.generation = nextGeneration(slot.generation);
        freeSlots.push_back(index);
        return object;
    }

private:
    static constexpr unsigned indexBits = 12;
    static constexpr unsigned tagBits = 7;
    static constexpr unsigned generationBits = 12;
    static constexpr uint8_t tagMask = (1u << tagBits) - 1;
    static constexpr size_t maxSlots = (size_t(1) << indexBits) - 1;
    static constexpr size_t minFreeSlots = 64;
    static constexpr uintptr_t generationMask = (uintptr_t(1) << generationBits) - 1;

    struct Slot {
        uintptr_t generation = 1;
        std::shared_ptr<T> object;
    };

    static uintptr_t nextGeneration(uintptr_t generation)
    {
        generation = (generation + 1) & generationMask;
        return generation ? generation : 1;
    }

    uintptr_t encode(size_t index, uintptr_t generation) const
    {
        return (uintptr_t(tag) << (indexBits + generationBits)) | (generation << indexBits) | (index + 1);
    }

    static constexpr size_t notFound = size_t(-1);

    size_t indexOf(uintptr_t handle) const
    {
        size_t index = (handle & maxSlots) - 1;
        if (index >= slots.size())
            return notFound;
        const Slot &slot = slots[index];
        if (!slot.object || handle != encode(index, slot.generation))
            return notFound;
        return index;
    }

    const uint8_t tag;
    mutable std::mutex lock;
    std::vector<Slot> slots;
    std::deque<size_t> freeSlots;
};

} /* namespace pm */

#endif
