// The server browser and the server lists the user interface reads; none is kept yet.
#include "client/cl_local.h"

bool CL_UIServerCall(int64_t, const int64_t *, int64_t *) { return false; }
