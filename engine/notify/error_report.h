// One error report applied to the engine's two error records (the current error and the
// network error), and what the engine sends and samples for it.
#pragma once

#include <functional>

#include "engine/notify/error_texts.h"

struct ErrorReportEnv {
    ErrorTextContext texts;
    bool sslOn = false;                   // the "ssl" setting
    std::function<int()> networkConnect;  // "network_connect": -1 query failed, 0 down, 1 up
};

struct ErrorReportOutcome {
    bool sendStatus = false;  // notification 100
    bool takeSample = false;  // statistics sample (kind, code, state, error info)
    bool networkRecord = false;
    ErrorPopup popup;  // raised after the status when its code is not 0
};

// Record: any type with kind, text, code and detail members (the engine's error record).
template <class Record>
ErrorReportOutcome ApplyErrorReport(Record& current, Record& network, int32_t kind, int32_t code,
                                    const WString& detail, const CmdErrorInfo* info,
                                    const ErrorReportEnv& env) {
    ErrorReportOutcome out;
    if (kind == CmdErrorOk) {
        out.networkRecord = true;
        out.sendStatus = SetErrorRecord(network, 0, WString(), 0, WString());
        return out;
    }
    if (kind == CmdErrorNetwork || kind == CmdErrorServer) {
        int connection = -1;
        if (kind == CmdErrorNetwork && env.networkConnect) connection = env.networkConnect();
        const NetworkErrorText t =
            NetworkTextForError(kind, code, env.sslOn, connection, info ? info->method : WString());
        out.networkRecord = true;
        out.takeSample = t.takeSample;
        SetErrorRecord(network, kind, t.text, code, WString());
        out.sendStatus = true;
        return out;
    }
    const UserErrorText shown = UserTextForError(kind, code, detail, info, env.texts);
    const bool heldBefore = current.kind != 0;
    SetErrorRecord(current, kind, shown.text, code, shown.detail);
    out.takeSample = true;
    out.sendStatus = true;
    out.popup = DecideErrorPopup(heldBefore, shown, kind, code);
    return out;
}
