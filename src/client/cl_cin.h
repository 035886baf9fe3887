// Cinematic playback: handles, their frames, and the full-screen film.
#pragma once

void CIN_RunFrames();
// Chunks of a film one call decodes at most, well above what a film's frames need
// to keep up: a file of empty chunks cannot hold a frame up.
constexpr int CIN_CHUNKS_PER_FRAME = 64;
int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
int CIN_RunFrame(int handle);
void CIN_UploadFrame(int handle);
int CIN_StopHandle(int handle);
void CIN_DrawHandle(int handle);
void CIN_PlaceHandle(int handle, int x, int y, int width, int height);
void SCR_DrawMovie();
void SCR_StopMovie();
void CL_PlayCinematic_f();
