// From a typed server name to a net channel: "connect", "reconnect" and the resent requests.
#pragma once

void CL_ResendConnect();
void CL_RegisterConnectCommands();
void CL_UnregisterConnectCommands();
