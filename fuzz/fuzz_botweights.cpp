// Weight files through the reader, then every weight evaluated (plain and
// undecided) over an inventory, mutated and interbred with itself: every read
// ends, no index leaves the inventory, every block comes back.
#include "fuzz_botlib.h"

#include "botlib/bl_ai_weight.h"

#include <array>

namespace {
constexpr int inventorySize = 64;
int variableBlocks; // the library variable set once at start

// The highest inventory entry any switch of the tree reads.
int HighestIndex(const fuzzyCase_t *c) {
    int highest = 0;
    for (; c; c = c->next) {
        if (c->inventoryIndex < 0)
            abort(); // refused at load
        highest = std::max(highest, c->inventoryIndex);
        if (c->sub)
            highest = std::max(highest, HighestIndex(c->sub));
    }
    return highest;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    blfuzz::Start();
    BotVar_Assign("bot_reloadcharacters", "1"); // every read a fresh set, freed on release
    variableBlocks = blfuzz::blocks;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::array<int, inventorySize> inventory;
    for (int i = 0; i < inventorySize; i++)
        inventory[(size_t)i] = (int)data[(size_t)i % size] * (i % 3 ? 1 : -7);
    blfuzz::files["botfiles/w.c"].assign((const char *)data + 1, size - 1);
    BotLib_SeedRandom(data[0]);
    if (fuzzyWeightSet_t *set = Fuzzy_ReadWeightFile("w.c")) {
        if (set->numWeights > FUZZY_MAX_WEIGHTS)
            abort();
        for (int i = 0; i < set->numWeights; i++) {
            if (Fuzzy_FindWeight(set, set->weights[i].name) > i)
                abort();
            if (HighestIndex(set->weights[i].first) >= inventorySize)
                continue;
            Fuzzy_Evaluate(inventory.data(), set, i);
            Fuzzy_EvaluateUndecided(inventory.data(), set, i);
        }
        Fuzzy_MutateSet(set);
        Fuzzy_InterbreedSets(set, set, set);
        Fuzzy_ReleaseWeightSet(set);
    }
    Fuzzy_FreeCache();
    blfuzz::files.clear();
    if (blfuzz::blocks != variableBlocks || !blfuzz::open.empty())
        abort();
    return 0;
}
