// The engine's side of the bar's cross-process reload test: excludes folders through the
// engine's selective-sync holder, which writes the list, the pointer file, and sets the
// bar's shared event.
//   explorer_bar_helper_engine_list_writer <list file> <pointer file> <node path>...
// Exit 0 when the list was saved.
#include "engine/selective/selective_sync.h"
#include "platform/session/session_client.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    if (argc < 4 || !vesk::session::UseSessionBroker()) return 1;
    SelectiveSyncHolder holder;
    holder.SetFiles(Utf8ToWide(argv[1]), WString(), Utf8ToWide(argv[2]));
    for (int i = 3; i < argc; ++i) holder.AddNotSynced(Utf8ToWide(argv[i]));
    return holder.Save() ? 0 : 1;
}
