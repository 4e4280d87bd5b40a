// TEMPORARY until the push worker start lands in the command manager.
#include "protocol/cmd/cmd_mgr.h"
void CmdMgr::StartMiopWorker() {}
void CmdMgr::StopMiopWorker() {}
