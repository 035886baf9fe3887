// Genetic selection of parents and child among ranked bots.
#pragma once

#include "botlib/bl_local.h"

#include <cstring>

constexpr int BOT_GENETIC_MAX_RANKS = 256;

// Rankings below 0 take no part. 1 and the three indexes, or 0 with all three 0.
int GeneticParentsAndChildSelection(int numRanks, const float *rankings, int *parent1, int *parent2, int *child);
