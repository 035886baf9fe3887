// Genetic selection: which two bots become parents and which bot their child
// replaces, by rankings the game module gives.
#include "botlib/bl_ai_gen.h"

#include <array>

namespace {
// Index picked with a chance proportional to its value; negative entries never.
int BotAI_WeightedPick(const float *values, int count) {
    float total = 0;
    for (int i = 0; i < count; i++)
        if (values[i] >= 0)
            total += values[i];
    if (total > 0) {
        const float threshold = BotLib_Random() * total;
        for (int i = 0; i < count; i++) {
            if (values[i] < 0)
                continue;
            total -= values[i];
            if (total <= threshold)
                return i;
        }
    }
    const int start = (int)(BotLib_Random() * (float)count);
    for (int i = 0; i < count; i++) {
        const int k = (start + i) % count;
        if (values[k] >= 0)
            return k;
    }
    return 0;
}
} // namespace

int GeneticParentsAndChildSelection(int numRanks, const float *rankings, int *parent1, int *parent2, int *child) {
    *parent1 = *parent2 = *child = 0;
    if (numRanks > BOT_GENETIC_MAX_RANKS) {
        BotLib_Print(BLPRINT_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
        return 0;
    }
    int valid = 0;
    for (int i = 0; i < numRanks; i++)
        if (rankings[i] >= 0)
            valid++;
    if (valid < 3) {
        BotLib_Print(BLPRINT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
        return 0;
    }
    std::array<float, BOT_GENETIC_MAX_RANKS> ranks{};
    std::copy(rankings, rankings + numRanks, ranks.begin());
    *parent1 = BotAI_WeightedPick(ranks.data(), numRanks);
    ranks[(size_t)*parent1] = -1;
    *parent2 = BotAI_WeightedPick(ranks.data(), numRanks);
    ranks[(size_t)*parent2] = -1;
    // The worst bots weigh most for the child's place.
    float highest = 0;
    for (int i = 0; i < numRanks; i++)
        if (ranks[(size_t)i] >= 0 && ranks[(size_t)i] > highest)
            highest = ranks[(size_t)i];
    for (int i = 0; i < numRanks; i++)
        if (ranks[(size_t)i] >= 0)
            ranks[(size_t)i] = highest - ranks[(size_t)i];
    *child = BotAI_WeightedPick(ranks.data(), numRanks);
    return 1;
}
