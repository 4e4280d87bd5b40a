/*
 * Fills the engine's table of callbacks so that the engine can run the status pipe and the folder
 * shortcut without including their headers. Nothing starts here: each lambda runs when the engine
 * calls it, and status questions then travel from the pipe server through the source object to the
 * local store manager.
 */
#include "client/explorer/engine_links.h"

#include "client/explorer/shell_folder.h"
#include "client/explorer/status_pipe.h"
#include "engine/core/local_store_mgr.h"
#include "engine/facade/facade_links.h"

namespace {

// The status pipe's answers come from the engine's file status cache.
class EngineStatusSource final : public IStatusSource {
public:
    int32_t GetFileStatus(const WString& path) override { return GetLocalStoreMgr().GetFileStatus(path); }
    WString GetStatusCacheRoot() override { return GetLocalStoreMgr().GetStatusCacheRoot(); }
};

EngineStatusSource& StatusSource() {
    // Static because the pipe server keeps only a bare pointer to it.
    static EngineStatusSource source;
    return source;
}

}  // namespace

void LinkExplorerToEngine() {
    CFacadeLinks& links = FacadeLinks();
    links.startStatusServers = [] {
        auto& server = singleton<sync_stat_objects_manager>::Instance();
        // Set before Start, which hands the source to each server thread it creates.
        server.SetStatusSource(&StatusSource());
        server.Start();
    };
    links.stopStatusServers = [] { singleton<sync_stat_objects_manager>::Instance().StopAll(); };
    links.shellFolderShortcut.isRegistered = [](const WString& folder) {
        return IsShellFolderShortcutRegistered(folder);
    };
    links.shellFolderShortcut.registerFolder = [](const WString& folder) {
        return RegisterShellFolderShortcut(folder);
    };
    links.shellFolderShortcut.unregisterFolder = [] { UnregisterShellFolderShortcut(); };
}
