// Fuzzy weights: per named weight a tree of switches over inventory entries,
// evaluated with linear interpolation between cases; sets are cached by file.
#pragma once

#include "botlib/bl_script.h"

#include <algorithm>
#include <cstring>

constexpr int FUZZY_MAX_WEIGHTS = 128;
constexpr int FUZZY_MAX_CACHED = 128;
constexpr int FUZZY_DEFAULT_CASE = 999999; // the value of a switch's "default" case
// Bounds the recursion of reading and evaluating nested switches.
constexpr int FUZZY_MAX_NESTING = 32;

enum fuzzyCaseKind_t : int { FUZZY_PLAIN = 0, FUZZY_BALANCE = 1 };

struct fuzzyCase_t {
    int inventoryIndex; // the same for every case of one switch, never negative
    int value;          // FUZZY_DEFAULT_CASE for the default
    int kind;           // fuzzyCaseKind_t
    float weight;
    float minimum, maximum; // balance range; both equal the weight for a plain case
    fuzzyCase_t *sub;       // nested switch evaluated instead of the weight
    fuzzyCase_t *next;      // next case of the same switch, file order
};

struct fuzzyWeight_t {
    char *name; // own zone copy
    fuzzyCase_t *first;
};

struct fuzzyWeightSet_t {
    int numWeights;
    fuzzyWeight_t weights[FUZZY_MAX_WEIGHTS];
    char fileName[64];
};

fuzzyWeightSet_t *Fuzzy_ReadWeightFile(const char *fileName);
// Parses weights from a source already open (the reader's core, also for tests and fuzzing).
fuzzyWeightSet_t *Fuzzy_ReadWeightSource(precompSource_t *source, const char *fileName);
void Fuzzy_FreeWeightSet(fuzzyWeightSet_t *set);
void Fuzzy_ReleaseWeightSet(fuzzyWeightSet_t *set);
int Fuzzy_FindWeight(const fuzzyWeightSet_t *set, const char *name);
// The inventory is the game module's array; switches index it by their entry.
float Fuzzy_Evaluate(const int *inventory, const fuzzyWeightSet_t *set, int weightIndex);
float Fuzzy_EvaluateUndecided(const int *inventory, const fuzzyWeightSet_t *set, int weightIndex);
void Fuzzy_MutateSet(fuzzyWeightSet_t *set);
void Fuzzy_InterbreedSets(const fuzzyWeightSet_t *parent1, const fuzzyWeightSet_t *parent2,
                          fuzzyWeightSet_t *child);
void Fuzzy_FreeCache();

// -- shared by the AI units --
// A table size from a library variable, read as a signed integer: a negative
// value is reported ("name = value"), set back to the default and the default used.
int BotAI_CountVariable(const char *name, const char *defaultText);
