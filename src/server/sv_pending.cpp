// The challenge key seed, kept apart from the connection code.
#include "server/sv_local.h"

#include "common/com_digest.h"
#include "filesystem/fs_public.h"

#include <cstring>

void SV_InitChallengeKey() { Com_SeedKeyedDigest(); }


