// The services the client game and the user interface share.
#pragma once

#include "vt_renderer.h"

#include <cstdint>

struct vmSlot_t;
struct vmCvarMirror_t;

// `slot` is the module's (VM_SLOT_CGAME or VM_SLOT_UI), `a` the call's words with the number first.
char *CL_ModTextBuffer(int slot, int64_t address, int size); // null when size <= 0
void *CL_ModBytes(int slot, int64_t address, int64_t bytes); // null when address is 0
// What a guest module asks (bytecode a server brought, or whose source is unknown: vmSlot_t::installed) is
// held to what a downloaded module may do; what the player's own installed modules ask is not. The origin
// of the module's command text (Cmd_ModuleOrigin, or the player's for an installed module), and its cvar
// sets and registrations.
bool CL_ModRestricted(int slot);
uint8_t CL_ModOrigin(int slot);
void CL_ModSetCvar(int slot, const char *name, const char *value);
void CL_ModRegisterCvar(int slot, vmCvarMirror_t *mirror, const char *name, const char *value, uint32_t flags,
                        uint32_t hidden);
// Runs a call both interfaces offer, found by the slot's own number; false when the number is not one.
bool CL_ModSharedCall(int slot, const int64_t *a, uint32_t hidden, int64_t *result);
// The shared calls whose use differs by host.
void CL_ModDrawScene(int slot, const int64_t *a, void (*before)()); // before runs only when the scene draws
int64_t CL_ModModelA(int slot, const int64_t *a);
void CL_ModAddPolygons(int slot, const int64_t *a, int polygons);
void CL_ModRendererConfig(int slot, const int64_t *a, const rendererConfig_t *record);
int64_t CL_ModCinPlay(int slot, const int64_t *a);
// The hosts' steps: the run mode from the module's cvar (a pure server gets no native module; without a
// pure server, a module with only its native library gets that), a native module's call packed into words
// for dispatch, and the stop entry run once before the module is freed (true when this pass freed it; the
// caller then closes what the module owned).
int CL_ModRunMode(int slot, const char *cvarName);
// True when the server's purity decides the modules: a pure server the client reaches over the network.
// The player's own local server runs the modules installed here whatever its sv_pure says.
bool CL_ModulesPure();
bool CL_ModStop(vmSlot_t **module, bool *stopping, int stopEntry);
