// What the program plugs into the engine from the file-manager integration: the status
// pipe server (its answers come from the engine's file status cache) and the sync folder's
// shell shortcut. Call once, before CreateSyncEngine; the engine then starts the pipe
// server after its own thread and stops it first on tear-down.
#pragma once

void LinkExplorerToEngine();
