// The text of an edit control as a value: the UTF-16 text, the selection (anchor and caret),
// the length limit, and one step of undo. The "Edit" window class (edit.cpp) keeps one per
// window and turns messages into these operations; nothing here knows a window or a pixel.
//
// Invariants:
// - 0 <= anchor, caret <= text.size(), and neither ever rests between the two units of a
//   surrogate pair nor between the '\r' and '\n' of a line break.
// - An insertion never takes the text past the limit: it keeps as much of its front as fits
//   (never half a surrogate pair or line break). Setting the whole text is not limited, as
//   WM_SETTEXT is not.
// - Undo holds the text and selection before the last change; a run of typed characters
//   at one place counts as one change. Undoing again redoes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/base/types.h"

namespace vesk::controls {

class EditModel {
public:
    static constexpr size_t kNoLimit = 0x7FFFFFFE;

    const WString& text() const { return text_; }
    size_t anchor() const { return anchor_; }
    size_t caret() const { return caret_; }
    size_t selStart() const { return anchor_ < caret_ ? anchor_ : caret_; }
    size_t selEnd() const { return anchor_ < caret_ ? caret_ : anchor_; }
    bool hasSelection() const { return anchor_ != caret_; }
    WString selectedText() const { return text_.substr(selStart(), selEnd() - selStart()); }

    size_t limit() const { return limit_; }
    // 0 means no limit of the caller's (kNoLimit).
    void SetLimit(size_t limit);

    // Replaces the whole text; the caret goes to the start, undo is cleared.
    void SetText(WStringView text);
    // EM_SETSEL: a start of -1 removes the selection (the caret stays); an end of -1 means the
    // end of the text; values past the end are clamped; the caret goes to `end`.
    void SetSel(long long start, long long end);
    void SelectAll() { SetSel(0, -1); }

    // Replaces the selection by `s`. `typing` merges with the previous typing run for undo.
    // Answers the number of units inserted (less than s.size() when the limit cut it); a
    // change is recorded only when something changed. `truncated` tells the limit cut it.
    size_t ReplaceSelection(WStringView s, bool typing, bool canUndo = true, bool* truncated = nullptr);
    // Backspace / Delete: the selection, else one character before / after the caret.
    bool DeleteBackward();
    bool DeleteForward();

    // Caret movement; `extend` keeps the anchor (Shift).
    void MoveTo(size_t pos, bool extend);
    size_t PrevPos(size_t pos) const;  // one character back (pairs and "\r\n" whole)
    size_t NextPos(size_t pos) const;
    size_t PrevWord(size_t pos) const;
    size_t NextWord(size_t pos) const;
    // The word around pos (for a double click): [start, end).
    void WordAt(size_t pos, size_t* start, size_t* end) const;

    // Lines split at "\r\n" (a lone '\r' or '\n' is a line break as well).
    size_t LineCount() const;
    size_t LineFromChar(size_t pos) const;
    size_t LineIndex(size_t line) const;   // first unit of a line (text size past the last)
    size_t LineLength(size_t line) const;  // units without the break

    bool CanUndo() const { return undoValid_; }
    bool Undo();
    void EmptyUndo();
    // Ends a typing run, so the next typed character starts a new undo step.
    void BreakTyping() { typingRun_ = false; }

private:
    size_t Clamp(size_t pos) const;
    void Remember();

    WString text_;
    size_t anchor_ = 0;
    size_t caret_ = 0;
    size_t limit_ = kNoLimit;
    WString undoText_;
    size_t undoAnchor_ = 0;
    size_t undoCaret_ = 0;
    bool undoValid_ = false;
    bool typingRun_ = false;
    size_t typingEnd_ = 0;
    // Line starts found so far; the entries up to linesValidTo_ (a text position) hold, and
    // the scan resumes from the last of them, so typing at the end costs one line's scan.
    void LinesChangedAt(size_t pos) {
        linesValidTo_ = std::min(linesValidTo_, pos >= 2 ? pos - 2 : 0);
        linesValid_ = false;
    }
    mutable std::vector<size_t> lineStarts_{0};
    mutable size_t linesValidTo_ = 0;
    mutable bool linesValid_ = false;
};

}  // namespace vesk::controls
