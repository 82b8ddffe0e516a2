#pragma once
// A fixed-size table of values keyed by SourceKey, for the budgets and log
// limits that strangers reach: its memory is set when it is made, and a
// look-up reads at most Probes places, so that no flood, whatever its
// addresses, grows it or slows a datagram. A key lives in one of the Probes
// places after its hash (seeded per table, so that strangers cannot aim at
// one window). A full window either gives up a place whose value is worth
// nothing now, or the one least worth keeping, or has no room.
//
// Not thread-safe: its owner's thread only.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "limits/SourceKey.h"

namespace relvane {

template <typename Value>
class SourceTable {
public:
    static constexpr size_t Probes = 8;

    // places is rounded up to a power of two, and to Probes at least.
    explicit SourceTable(size_t places, uint64_t seed = std::random_device()()) : Seed(seed) {
        size_t size = Probes;
        while (size < places) size *= 2;
        Places.resize(size);
        Mask = size - 1;
    }

    size_t Size() const { return Places.size(); }

    // key's value, or nullptr.
    Value* Find(const SourceKey& key) {
        const size_t start = Start(key);
        for (size_t i = 0; i < Probes; ++i) {
            Place& place = Places[(start + i) & Mask];
            if (place.Used && place.Key == key) return &place.Stored;
        }
        return nullptr;
    }

    // key's value; a key without one gets a fresh Value in the first place
    // of its window that is unused or whose value reusable(value) finds
    // worth nothing. nullptr when there is no such place.
    template <typename Reusable>
    Value* FindOrPlace(const SourceKey& key, Reusable reusable) {
        Place* match = nullptr;
        Place* room = nullptr;
        Scan(key, [&](Place& place) {
            if (place.Used && place.Key == key) match = &place;
            else if (!room && (!place.Used || reusable(place.Stored))) room = &place;
        });
        if (match) return &match->Stored;
        if (!room) return nullptr;
        *room = Place{key, Value{}, true};
        return &room->Stored;
    }

    // As FindOrPlace, but a full window gives up the place whose value
    // lessWorth(a, b) finds least worth keeping: never nullptr.
    template <typename Reusable, typename LessWorth>
    Value& FindOrReplace(const SourceKey& key, Reusable reusable, LessWorth lessWorth) {
        if (Value* found = FindOrPlace(key, reusable)) return *found;
        Place* victim = nullptr;
        Scan(key, [&](Place& place) {
            if (!victim || lessWorth(place.Stored, victim->Stored)) victim = &place;
        });
        *victim = Place{key, Value{}, true};
        return victim->Stored;
    }

    // visit(key, value) for every used place; a visit that returns true
    // lets the place go.
    template <typename Visit>
    void Sweep(Visit visit) {
        for (Place& place : Places) {
            if (place.Used && visit(place.Key, place.Stored)) place.Used = false;
        }
    }

private:
    struct Place {
        SourceKey Key;
        Value Stored{};
        bool Used = false;
    };

    size_t Start(const SourceKey& key) const { return static_cast<size_t>(key.Hash(Seed)) & Mask; }

    template <typename Each>
    void Scan(const SourceKey& key, Each each) {
        const size_t start = Start(key);
        for (size_t i = 0; i < Probes; ++i) each(Places[(start + i) & Mask]);
    }

    uint64_t Seed;
    size_t Mask = 0;
    std::vector<Place> Places;
};

}  // namespace relvane
