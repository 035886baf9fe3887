// The identity key "vkey" behind cl_guid.
#pragma once

constexpr int CL_KEY_FILE_BYTES = 2048;
void CL_EnsureKeyFile();
// address may be null; its text then stays out of the digest.
void CL_UpdateGuid(const char *address, int length);
