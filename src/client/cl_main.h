// Start-up and module life: the map-dependent modules, their restarts, the local server.
#pragma once

void CL_StartModules();
void CL_VideoRestart(int rendererCode);
bool CL_LocalServerRunning();
