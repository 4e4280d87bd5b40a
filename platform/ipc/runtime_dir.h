// The user's runtime folder, where the layer keeps its sockets (pipes, the session
// broker). $XDG_RUNTIME_DIR/vesk when $XDG_RUNTIME_DIR is ours with mode 0700, else
// /tmp/vesk-<uid>; when another user (or a mode open to others) holds that name first,
// $HOME/.vesk-run. Each folder is created with mode 0700 and checked before use: a real
// folder (not a link), owned by us, with no access for group or others.
#pragma once

#include <string>
#include <sys/types.h>

namespace vesk::ipc {

// The folder (no trailing '/'), or empty with errno set (EACCES when a folder in the way
// belongs to another user or is open to others, ENOTDIR when it is not a folder).
std::string UserRuntimeFolder();

// The same choice from explicit inputs: xdg is the value of $XDG_RUNTIME_DIR (nullptr
// when unset), fallbackParent the folder that receives "vesk-<uid>" ("/tmp"), home the
// user's home folder (empty: no last fallback; it must be ours and not writable by others).
std::string ChooseRuntimeFolder(const char* xdg, uid_t uid, const std::string& fallbackParent,
                                const std::string& home = {});

// Why the last choice did not take the usual folder ("/tmp/vesk-1000 belongs to another
// user or is open to others; using /home/u/.vesk-run"), empty when it did; for the log of
// the programs that serve pipes.
std::string RuntimeFolderNote();

// True when path is a folder (not a link) owned by uid with no group or other bits.
bool IsPrivateFolder(const std::string& path, uid_t uid);

}  // namespace vesk::ipc
