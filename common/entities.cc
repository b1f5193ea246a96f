/*
 * Holds the tables that give bytes 0x80 to 0xFF their HTML text, and the search that leads a named
 * Latin-1 entity back to its byte. No entry stores its byte: its place in the table is the only
 * link, so an entry added or dropped shifts the meaning of those after it. The search reads the
 * same Latin-1 table that is used for writing, which keeps both directions in step.
 */
#include "common/entities.h"

namespace pelmo {

const std::array<std::string_view, 96> latin1_entity_names = {
    "&nbsp;",   "&iexcl;",  "&cent;",   "&pound;",  "&curren;", "&yen;",    "&brvbar;", "&sect;",
    "&uml;",    "&copy;",   "&ordf;",   "&laquo;",  "&not;",    "&shy;",    "&reg;",    "&macr;",
    "&deg;",    "&plusmn;", "&sup2;",   "&sup3;",   "&acute;",  "&micro;",  "&para;",   "&middot;",
    "&cedil;",  "&sup1;",   "&ordm;",   "&raquo;",  "&frac14;", "&frac12;", "&frac34;", "&iquest;",
    "&Agrave;", "&Aacute;", "&Acirc;",  "&Atilde;", "&Auml;",   "&Aring;",  "&AElig;",  "&Ccedil;",
    "&Egrave;", "&Eacute;", "&Ecirc;",  "&Euml;",   "&Igrave;", "&Iacute;", "&Icirc;",  "&Iuml;",
    "&ETH;",    "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;", "&Ouml;",   "&times;",
    "&Oslash;", "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&Yacute;", "&THORN;",  "&szlig;",
    "&agrave;", "&aacute;", "&acirc;",  "&atilde;", "&auml;",   "&aring;",  "&aelig;",  "&ccedil;",
    "&egrave;", "&eacute;", "&ecirc;",  "&euml;",   "&igrave;", "&iacute;", "&icirc;",  "&iuml;",
    "&eth;",    "&ntilde;", "&ograve;", "&oacute;", "&ocirc;",  "&otilde;", "&ouml;",   "&divide;",
    "&oslash;", "&ugrave;", "&uacute;", "&ucirc;",  "&uuml;",   "&yacute;", "&thorn;",  "&yuml;",
};

// HTML 4 names where it has one; Z and z with caron have none, so their numbers.
const std::array<std::string_view, 32> windows1252_references = {
    "&euro;",  "",         "&sbquo;", "&fnof;",  "&bdquo;", "&hellip;", "&dagger;", "&Dagger;",
    "&circ;",  "&permil;", "&Scaron;", "&lsaquo;", "&OElig;", "",        "&#381;",   "",
    "",        "&lsquo;",  "&rsquo;", "&ldquo;", "&rdquo;", "&bull;",   "&ndash;",  "&mdash;",
    "&tilde;", "&trade;",  "&scaron;", "&rsaquo;", "&oelig;", "",        "&#382;",   "&Yuml;",
};

// Compares the whole text, '&' and ';' included, so "&Eacute;" matches at index 41 and gives 0xC9,
// while "&eacute;" matches at 73 and gives 0xE9. Names in windows1252_references are not searched:
// "&euro;" comes back empty.
std::optional<unsigned char> latin1_entity_byte(std::string_view entity) {
  for (std::size_t i = 0; i < latin1_entity_names.size(); ++i) {
    // The last index is 95, and 0xA0 + 95 is 0xFF, so the sum fits a byte.
    if (latin1_entity_names[i] == entity) return static_cast<unsigned char>(0xA0 + i);
  }
  return std::nullopt;
}

}  // namespace pelmo
