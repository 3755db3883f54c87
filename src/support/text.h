#pragma once
// Small text helpers the rest of the program builds on: separated lists,
// name=value pairs, replacing and cutting. Texts are Windows-1252 byte
// strings; positions are 1-based; "blank" means empty or only spaces and tabs.
// Every function is total: odd arguments (empty separators, positions out of
// range) give a defined result instead of looping or reading out of bounds.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::support {

// True when every character is a space, a tab or one of `extra`.
bool IsBlank(std::string_view text, std::string_view extra = {});

// The index-th field of text cut at each separator, untrimmed.
// Returns 0 when a separator followed the field, 1 when it was the last
// field, 2 when there is no such field (field is then empty). An index of 0
// or below gives an empty field and 0. An empty separator makes the whole
// text one field.
int GetToken(std::string_view text, int index, std::string_view separator, std::string& field);
// Moves index on by one, then GetToken.
int NextToken(std::string_view text, int& index, std::string_view separator, std::string& field);
// 0 for a blank text, else 1 + the positions where separator occurs
// (overlapping occurrences count).
int CountTokens(std::string_view text, std::string_view separator);

// How often part stands in text, counted without overlaps; 0 for an empty part.
std::size_t CountOccurrences(std::string_view text, std::string_view part);
// 1-based number of the first field equal to item, both trimmed of blanks and
// compared upper-cased; -1 when none is, 0 when item or separator is blank.
int ListIndexOf(std::string_view list, std::string_view item, std::string_view separator);
bool ListContains(std::string_view list, std::string_view item, std::string_view separator);
// list + separator + item; just item when list is blank.
std::string AppendToList(std::string_view list, std::string_view item, std::string_view separator);
// AppendToList, but only for a non-blank item not yet in the list.
std::string AddToList(std::string_view list, std::string_view item, std::string_view separator);

// Every occurrence of oldText, left to right, becomes newText; inserted text
// is not searched again. An empty oldText, or one equal to newText under the
// same case rule, leaves the text unchanged.
std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        bool ignoreCase);
void ReplaceChar(std::string& text, char from, char to);

// The parts of "name=value" around the first "=".
std::string NameOfPair(std::string_view text);
std::string ValueOfPair(std::string_view text);

// text without count characters from position (clamped to the text).
std::string DeleteText(std::string_view text, int position, int count);
std::string RepeatText(std::string_view text, int count);

// Start mark only: the text after its first occurrence, or before it (remove).
// End mark only: the text before its first occurrence, or after it (remove).
// Both: the end mark is its first occurrence anywhere, and counts only when
// not before the start mark. remove=false gives what lies between the first
// pair, trimmed of control characters and spaces ("" when the marks overlap,
// as equal one-character marks do). remove=true cuts out every such pair with
// its content, plus a line break right after it with dropLineBreak; with
// equal one-character marks it deletes every mark character.
std::string StripMarked(std::string_view text, std::string_view startMark, std::string_view endMark,
                        bool dropLineBreak, bool remove);

// "TRUE"/"T"/"1" and "FALSE"/"F"/"0" (any case, untrimmed); fallback otherwise.
bool TextToBool(std::string_view text, bool fallback);
std::string BoolToText(bool value);

std::uint32_t ByteSwap32(std::uint32_t value);

// File name of path (either slash) up to its first ".".
std::string ProgramBaseName(std::string_view path);

}  // namespace qm::support
