// Enumeration lists: reading the text of an enumeration pin and walking its
// choices one at a time.
//
// A list text has one of two forms:
//   - the list form, labels separated by commas, each optionally followed by
//     "=" and an integer that sets its value ("180,360", "a=5,b,c"); a choice
//     without one takes the previous choice's value plus one, or 0 first;
//   - the range form, the word "range", one separator character (a character
//     beyond 16 bits counts as one, whether wchar_t holds it in one unit or
//     as a surrogate pair) and two
//     integers separated by a comma ("range 1,4"); the choices are the
//     integers from the first to the second, labelled with their decimal text.
//
// Every choice has its zero-based position in the walk (`index`), its integer
// `value` (what the pin holds) and its `label` (the text shown for it).
#ifndef SE_SDK2_IT_ENUM_LIST_H
#define SE_SDK2_IT_ENUM_LIST_H

#include <stdint.h>

#include <string>

#include "se_check_ids.h"

// The current choice of a cursor. An `index` of -1 means the walk is done.
struct EnumChoice {
    int32_t index;
    int32_t value;
    std::wstring label;
};

// Reads a list text and walks its choices. A plain value object: copying a
// cursor copies its text and its position.
//
// Use: construct, then Restart, SeekIndex or SeekValue (a seek restarts by
// itself), then Advance, IsDone and CurrentChoice as needed. Until the first
// Restart or seek the cursor is done. Once done, Advance leaves it done (the
// counted value still moves on by one, and in the range form the label
// follows it).
//
// Counting at the ends of the 32-bit range:
//   - values count on by one and wrap from 2147483647 to -2147483648, like
//     32-bit two's-complement counting ('a=2147483647,b' gives b the value
//     -2147483648); no arithmetic overflows;
//   - the range walk stops after the choice at index 2147483647, so a range of
//     more than 2^31 choices walks only its first 2^31 values, and
//     ChoiceCount gives 2147483647 when the true count does not fit;
//   - the list form reads at most the first 2147483647 characters of a text
//     (the parse position is 32-bit).
class EnumListCursor {
public:
    // Copies `list` and decides its form; in the range form it reads the bounds.
    // It does not position the cursor.
    //
    // A range text without a comma after its sixth character ('range 5',
    // 'range ') fails the check "p != -1"; its high bound is then its low bound,
    // so 'range 5' walks the single choice 5 and 'range ' the single choice 0.
    //
    // Throws std::out_of_range when `list` is exactly "range": the range form
    // needs its sixth character, and the text has only five.
    explicit EnumListCursor(const std::wstring& list);

    // The number of choices, from the range bounds or from the commas of the
    // list text, without walking; the cursor does not move. In the list form a
    // comma as the very first character is not counted (',a' counts 1 though it
    // walks as two choices), and a comma at the end is ('a,' counts 2 and walks
    // one). Saturates at 2147483647.
    int32_t ChoiceCount() const;

    // Positions the cursor on the first choice, or makes it done if there is none.
    void Restart();
    // Moves to the next choice, or makes the cursor done.
    void Advance();
    bool IsDone() const { return m_current.index == -1; }

    // The current choice; it changes when the cursor moves. On a done cursor
    // the check "!IsDone()" fails and the done record (index -1) is returned.
    const EnumChoice& CurrentChoice() const {
        SE_CHECK_ID(!IsDone(), se::check::kChoiceNotDone);
        return m_current;
    }

    // Walk from the first choice to the first one whose index is `i` (a negative
    // `i` never matches) or whose value is `v`. True with the cursor on it;
    // false with the cursor done.
    bool SeekIndex(int32_t i);
    bool SeekValue(int32_t v);

    // `v` when a choice of `list` has the value `v`; otherwise the value of its
    // first choice; 0 when it has no choice. Throws like the constructor.
    static int32_t ValueOrFirst(const std::wstring& list, int32_t v);
    // Whether a choice of `list` has the value `v`. Throws like the constructor.
    static bool ContainsValue(const std::wstring& list, int32_t v);

    // Reads an integer as the C library's wcstol does in the C locale, on
    // every platform and whatever the width of wchar_t: leading white space
    // (space, \t, \n, \v, \f, \r; no other character) is skipped, an optional
    // sign is taken, then the digits of `radix` (2 to 36: 0-9, then the ASCII
    // letters from 10 in either case; "0x" may come first in radix 16; radix 0
    // reads "0x" as 16, a leading 0 as 8, else 10); whatever follows them is
    // ignored. No digits, or another radix, gives 0; a number beyond the 32-bit
    // signed range gives the nearest limit.
    static int32_t ParseInteger(const std::wstring& text, int radix);

private:
    // List form: reads the item at the parse position as the choice `index`,
    // whose value is `counted` unless the item gives one; done at the end.
    void ReadItem(int32_t index, int32_t counted);

    std::wstring m_list;   // the list text, never changed after construction
    EnumChoice m_current;  // the current choice
    bool m_isrange;        // the text has the range form
    int32_t m_start;       // range form: the low bound; list form: the parse position
    int32_t m_last;        // range form: the high bound; unused in the list form
};

#endif  // SE_SDK2_IT_ENUM_LIST_H
