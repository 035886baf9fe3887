// Key events and key catchers over the binding store of cl_keys.cpp.
#include "client/cl_local.h"

static int keyCatchers;
static int keysDownCount;

int Key_CatcherMask() { return keyCatchers; }

// Any change of the mask releases every key, so no button stays held across it.
void Key_SetCatcherMask(int mask) {
    if (mask != keyCatchers)
        Key_ReleaseAll();
    keyCatchers = mask;
}

int Key_AnyDownCount() { return keysDownCount; }

void Key_ReleaseAll() {
    for (int k = 0; k < KEY_COUNT; k++) {
        if (keys[k].down)
            CL_KeyTransition(k, false, 0);
        keys[k].down = 0;
        keys[k].repeats = 0;
    }
    keysDownCount = 0;
}

void CL_KeyTransition(int key, bool down, int time) {
    if (key < 0 || key >= KEY_COUNT)
        return;
    if (down) {
        if (!keys[key].down)
            keysDownCount++;
        keys[key].repeats++;
        keys[key].down = 1;
    } else {
        if (keys[key].down && keysDownCount > 0)
            keysDownCount--;
        keys[key].down = 0;
        keys[key].repeats = 0;
    }
    if (!keyCatchers)
        Key_RunBinding(key, down, time);
}

void CL_TypedChar(int) {}
