// qb::xmlTextProblem: whether JUCE's XML reader may be given a text. The reader descends one call per level of
// nesting and stops at nothing, so a text nested thousands of levels deep exhausts the stack of the thread that reads
// it. This reading counts the depth without recursion, before the reader sees the text.
//
// Any thread; plain C++ (no JUCE), so it may also run before main.
#pragma once

#include <cstddef>
#include <string>

namespace qb
{
// Why the reader must not be given the `bytes` bytes at `text` (UTF-8, not necessarily zero-terminated): more than
// `maxBytes`, elements nested deeper than `maxDepth`, or markup that is not plain XML. Empty when it may.
//
// Only plain XML is let through: elements whose attributes are quoted, text, comments, CDATA, processing instructions
// outside the root element (a declaration) and the predefined and numeric entities; names and the spaces between
// attributes in ASCII. Anything else (a document type, whose entities the reader expands by reading their text as
// elements again; an unknown entity, which the reader looks for up to the next ';' wherever that is; a stray character
// in a tag, after which the reader goes on with the rest as text; a processing instruction inside an element, followed
// by text, on which the reader loops for ever) is refused, because there the reader could see elements where this
// reading sees none. Over what it lets through, the depth it counts is the depth the reader reaches.
std::string xmlTextProblem(const char* text, std::size_t bytes, int maxDepth, std::size_t maxBytes);
} // namespace qb
