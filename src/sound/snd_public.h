// Services of the sound system that the rest of the engine calls.
#pragma once

bool S_OpenSoundOutput();
void S_CloseOutput();
