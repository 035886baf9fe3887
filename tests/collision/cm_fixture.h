// Shared fixture of the collision tests: engine start-up and the reference map.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bspwriter.h"
#include "collision/cm_local.h"
#include "../vt_engine_fixture.h"

// Shaders of the reference map.
enum : int { SH_SOLID, SH_FLOORTOP, SH_WATER, SH_DOOR, SH_SLOPE, SH_WALL, SH_CURVE };
constexpr int SF_FLOORTOP = 0x2, SF_WATER = 0x4, SF_SLOPE = 0x8, SF_WALL = 0x10, SF_CURVE = 0x40;
constexpr int CONTENTS_SOLID = 0x1, CONTENTS_WATER = 0x20;
constexpr int CMT_MASK_ALL = CONTENTS_SOLID | CONTENTS_WATER | CONTENTS_TEMP_BODY;
// Brushes of the reference map.
enum : int { BR_FLOOR, BR_WALL, BR_WEDGE, BR_WATER, BR_DOOR };
const float SQRT_HALF = 0.70710678118654752f;

// The reference map, in inches:
//   floor  [-512,512]^2 x [-16,0], top side flagged SF_FLOORTOP
//   wall   [256,272] x [-512,512] x [0,256]
//   wedge  [-200,-100] x [-512,512] x [0,100] cut by x + z <= -100 (a slope rising toward -x)
//   water  [-512,-300] x [-512,512] x [0,64]
//   door   model 1, [-8,8] x [-64,64] x [0,128] in its own frame
//   patch  surface 0: flat, z = 64 over [64,192] x [-200,-72]
//   ridge  surface 1: z = 240 t (1 - t) along x = 8 + 240 t, over y 72..200; surface 2 has no collision
// Tree: node 0 splits at x = 0 (front leaf 0: cluster 0, area 0); node 1 is the sloped
// plane 0.6x + 0.8y = -100 with leaf 1 (cluster 1, area 1) in front and leaf 2 (cluster 2,
// area 2) behind. Visibility rows 011, 111, 110.
bspwMap_t CMT_ReferenceMap();

struct cmFixture_t : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
    // Loads a map from memory under the name "maps/cmtest.bsp".
    void Load(const bspwMap_t &map, int clientLoad = 0);
    void LoadBytes(const std::vector<uint8_t> &bytes, int clientLoad = 0);
    // Runs fn, expecting a drop error with exactly this message.
    template <typename F> void ExpectDrop(F fn, const std::string &message) {
        try {
            fn();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const comAbort_t &e) {
            EXPECT_EQ(e.code, ERROR_DROP);
            EXPECT_EQ(std::string(Com_LastErrorText()), message);
        }
        Com_ResetErrorState();
    }
    template <typename F> void ExpectDropPrefix(F fn, const std::string &prefix) {
        try {
            fn();
            ADD_FAILURE() << "no error, expected: " << prefix;
        } catch (const comAbort_t &e) {
            EXPECT_EQ(e.code, ERROR_DROP);
            EXPECT_EQ(std::string(Com_LastErrorText()).substr(0, prefix.size()), prefix);
        }
        Com_ResetErrorState();
    }
    void SetCvar(const char *name, const char *value) { Cvar_Assign(name, value); }
};

using vt_test::PrintCapture;
