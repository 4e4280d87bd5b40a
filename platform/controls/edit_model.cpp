/*
 * Holds the text in UTF-16 units with an anchor, a caret, one undo snapshot and a table of line
 * starts. Typing and deletion both end in ReplaceSelection, which applies the limit, decides
 * whether a new snapshot is taken and leaves the caret after the inserted text. Each change of the
 * text reports its first changed position through LinesChangedAt, and the line queries rebuild the
 * table only when next asked. Caret positions are kept off the middle of surrogate pairs and
 * "\r\n".
 */
#include "platform/controls/edit_model.h"

#include <algorithm>

namespace vesk::controls {

namespace {

bool IsHigh(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool IsBreak(WCHAR c) {
    return c == u'\r' || c == u'\n';
}

// Word characters for Ctrl+arrows and double clicks: everything but blanks and breaks.
bool IsBlank(WCHAR c) {
    return c == u' ' || c == u'\t' || c == 0x3000 || IsBreak(c);
}

// The longest front of s that fits in `room` units without splitting a pair or "\r\n".
size_t FittingFront(WStringView s, size_t room) {
    // This return also guarantees that s[n] exists below. With "a\r\nb" and room 2 the cut would
    // fall between '\r' and '\n', so only "a" fits.
    if (s.size() <= room) return s.size();
    size_t n = room;
    if (n > 0 && IsHigh(s[n - 1]) && IsLow(s[n])) --n;
    if (n > 0 && s[n - 1] == u'\r' && s[n] == u'\n') --n;
    return n;
}

}  // namespace

// Rounds down: in "a\r\nb" position 2 becomes 1, and anything past the end becomes the size.
size_t EditModel::Clamp(size_t pos) const {
    pos = std::min(pos, text_.size());
    // Never inside a pair or a "\r\n".
    if (pos > 0 && pos < text_.size()) {
        if (IsHigh(text_[pos - 1]) && IsLow(text_[pos]))
            --pos;
        else if (text_[pos - 1] == u'\r' && text_[pos] == u'\n')
            --pos;
    }
    return pos;
}

// Zero means no limit. Text already longer than the new limit is not cut; ReplaceSelection just
// finds no room.
void EditModel::SetLimit(size_t limit) {
    limit_ = limit == 0 ? kNoLimit : std::min(limit, kNoLimit);
}

// The limit is not applied here, and the undo snapshot is dropped, so the replaced text cannot be
// brought back.
void EditModel::SetText(WStringView text) {
    text_.assign(text);
    anchor_ = caret_ = 0;
    EmptyUndo();
    LinesChangedAt(0);
}

void EditModel::SetSel(long long start, long long end) {
    typingRun_ = false;
    const auto size = static_cast<long long>(text_.size());
    // A start of -1 drops the selection at the caret and ignores `end`. Otherwise a negative or
    // too large value means the end of the text, so (0, -1) selects everything.
    if (start == -1) {
        anchor_ = caret_;
        return;
    }
    if (end < 0 || end > size) end = size;
    if (start < 0 || start > size) start = size;
    anchor_ = Clamp(static_cast<size_t>(start));
    caret_ = Clamp(static_cast<size_t>(end));
}

void EditModel::Remember() {
    undoText_ = text_;
    undoAnchor_ = anchor_;
    undoCaret_ = caret_;
    undoValid_ = true;
}

size_t EditModel::ReplaceSelection(WStringView s, bool typing, bool canUndo, bool* truncated) {
    const size_t start = selStart(), end = selEnd();
    const size_t kept = text_.size() - (end - start);
    // The selected units count as free: 8 units with 3 selected and a limit of 10 leave room for
    // 5. The comparison keeps the unsigned subtraction from wrapping when the text already exceeds
    // the limit.
    const size_t room = kept >= limit_ ? 0 : limit_ - kept;
    const size_t n = FittingFront(s, room);
    if (truncated != nullptr) *truncated = n < s.size();
    // Returning before the snapshot is touched keeps the earlier undo step when nothing would
    // change.
    if (n == 0 && start == end) return 0;
    // Characters typed one after another share the snapshot taken before the first, so one Undo
    // removes the whole run. Moving the caret or setting the selection ends the run, even if the
    // caret comes back to typingEnd_.
    const bool continues = typing && typingRun_ && start == end && start == typingEnd_;
    if (!continues) {
        if (canUndo)
            Remember();
        else
            EmptyUndo();
    }
    text_.replace(start, end - start, s.data(), n);
    anchor_ = caret_ = start + n;
    typingRun_ = typing;
    typingEnd_ = caret_;
    LinesChangedAt(start);
    return n;
}

bool EditModel::DeleteBackward() {
    if (!hasSelection()) {
        if (caret_ == 0) return false;
        // Selecting the previous character lets ReplaceSelection delete it, so a pair or "\r\n"
        // goes as one.
        anchor_ = PrevPos(caret_);
    }
    typingRun_ = false;
    ReplaceSelection(WStringView(), false);
    return true;
}

bool EditModel::DeleteForward() {
    if (!hasSelection()) {
        if (caret_ >= text_.size()) return false;
        anchor_ = caret_;
        caret_ = NextPos(caret_);
    }
    typingRun_ = false;
    ReplaceSelection(WStringView(), false);
    return true;
}

void EditModel::MoveTo(size_t pos, bool extend) {
    typingRun_ = false;
    caret_ = Clamp(pos);
    if (!extend) anchor_ = caret_;
}

size_t EditModel::PrevPos(size_t pos) const {
    if (pos == 0) return 0;
    --pos;
    if (pos > 0 && IsLow(text_[pos]) && IsHigh(text_[pos - 1]))
        --pos;
    else if (pos > 0 && text_[pos] == u'\n' && text_[pos - 1] == u'\r')
        --pos;
    return pos;
}

size_t EditModel::NextPos(size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    ++pos;
    if (pos < text_.size() && IsLow(text_[pos]) && IsHigh(text_[pos - 1]))
        ++pos;
    else if (pos < text_.size() && text_[pos] == u'\n' && text_[pos - 1] == u'\r')
        ++pos;
    return pos;
}

// Breaks count as blanks here, so the move can cross into an earlier line; NextWord stops in front
// of a break instead.
size_t EditModel::PrevWord(size_t pos) const {
    while (pos > 0 && IsBlank(text_[pos - 1])) --pos;
    while (pos > 0 && !IsBlank(text_[pos - 1])) --pos;
    return pos;
}

size_t EditModel::NextWord(size_t pos) const {
    const size_t n = text_.size();
    while (pos < n && !IsBlank(text_[pos])) ++pos;
    while (pos < n && IsBlank(text_[pos]) && !IsBreak(text_[pos])) ++pos;
    return Clamp(pos);
}

void EditModel::WordAt(size_t pos, size_t* start, size_t* end) const {
    pos = std::min(pos, text_.size());
    size_t s = pos, e = pos;
    // At the end of the text the character before decides. In "one two" position 7 gives 4 to 7,
    // and position 3 gives just the blank, 3 to 4.
    const bool blank = pos < text_.size() ? IsBlank(text_[pos]) : (pos > 0 && IsBlank(text_[pos - 1]));
    while (s > 0 && IsBlank(text_[s - 1]) == blank && !IsBreak(text_[s - 1])) --s;
    while (e < text_.size() && IsBlank(text_[e]) == blank && !IsBreak(text_[e])) ++e;
    *start = Clamp(s);
    *end = Clamp(e);
}

size_t EditModel::LineCount() const {
    // Called only to bring the table up to date.
    LineIndex(0);
    return lineStarts_.size();
}

size_t EditModel::LineIndex(size_t line) const {
    if (!linesValid_) {
        while (lineStarts_.size() > 1 && lineStarts_.back() > linesValidTo_) lineStarts_.pop_back();
        // Every break before linesValidTo_ is recorded: the scan resumes there.
        for (size_t i = std::max(lineStarts_.back(), std::min(linesValidTo_, text_.size())); i < text_.size();
             ++i) {
            if (text_[i] == u'\r' && i + 1 < text_.size() && text_[i + 1] == u'\n')
                ++i;
            else if (!IsBreak(text_[i]))
                continue;
            // "ab\r\ncd" records 4, one past the '\n'. A break at the very end records the text
            // size, giving an empty last line.
            lineStarts_.push_back(i + 1);
        }
        linesValid_ = true;
        linesValidTo_ = text_.size();
    }
    return line < lineStarts_.size() ? lineStarts_[line] : text_.size();
}

size_t EditModel::LineFromChar(size_t pos) const {
    LineIndex(0);
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    return static_cast<size_t>(it - lineStarts_.begin()) - 1;
}

size_t EditModel::LineLength(size_t line) const {
    if (line >= LineCount()) return 0;
    const size_t start = LineIndex(line);
    size_t end = line + 1 < LineCount() ? LineIndex(line + 1) : text_.size();
    while (end > start && IsBreak(text_[end - 1])) --end;
    return end - start;
}

bool EditModel::Undo() {
    if (!undoValid_) return false;
    // Swapping rather than copying keeps the undone state as the new snapshot, so a second Undo
    // redoes the change.
    std::swap(text_, undoText_);
    std::swap(anchor_, undoAnchor_);
    std::swap(caret_, undoCaret_);
    // After an undo the selection covers what came back, as the system's edit does.
    typingRun_ = false;
    LinesChangedAt(0);
    anchor_ = Clamp(anchor_);
    caret_ = Clamp(caret_);
    return true;
}

void EditModel::EmptyUndo() {
    undoValid_ = false;
    undoText_.clear();
    typingRun_ = false;
}

}  // namespace vesk::controls
