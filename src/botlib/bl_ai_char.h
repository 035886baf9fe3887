// Bot characters: numbered characteristics per skill, read from character
// files, interpolated between skill blocks and kept in a handle cache.
#pragma once

#include "botlib/bl_local.h"

constexpr int CHARACTERISTIC_COUNT = 80;
constexpr int CHARACTER_SLOTS = 128;
constexpr int CHARACTER_FILE_NAME = 64;
constexpr const char *CHARACTER_DEFAULT_FILE = "bots/default_c.c";

enum characteristicType_t : uint8_t { CHAR_NONE = 0, CHAR_INTEGER = 1, CHAR_FLOAT = 2, CHAR_STRING = 3 };

struct characteristicValue_t {
    uint8_t type; // characteristicType_t
    union {
        int32_t integer;
        float real;
        char *string; // the character's own zone copy
    };
};

struct botCharacterSheet_t {
    characteristicValue_t values[CHARACTERISTIC_COUNT];
    char fileName[CHARACTER_FILE_NAME]; // interpolated: the lower skill's file
    float skill;                        // block number, or the interpolated skill
    int32_t useCount;                   // holders of the handle
    int32_t releaseTime;                // ClockMsec when the use count last reached 0
};

// Index = handle; slot 0 is never used.
extern botCharacterSheet_t *botCharacters[CHARACTER_SLOTS + 1];

int BotReadCharacter(const char *fileName, float skill);
void BotReleaseCharacter(int handle);
float BotCharacteristicAsFloat(int handle, int index);
float BotCharacteristicClampedFloat(int handle, int index, float minimum, float maximum);
int BotCharacteristicAsInt(int handle, int index);
int BotCharacteristicClampedInt(int handle, int index, int minimum, int maximum);
void BotCharacteristicAsString(int handle, int index, char *buffer, int size);
// The unused character released longest ago is freed; its handle, 0 when none.
int Char_EvictUnused();
