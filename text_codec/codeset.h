// Which character set the console decodes, from the locale's codeset.
#pragma once

// Whether `codeset` (nl_langinfo(CODESET), or the part of a locale's name
// after the dot) names UTF-8: "UTF-8", "utf8", in any case. Null is not.
bool CodesetIsUtf8(const char* codeset);

// Whether the locale that the environment names for character types is
// UTF-8 by its stated codeset ("en_US.UTF-8", "ja_JP.utf8@mod"), for a
// locale the system does not have, which setlocale refuses. The variables
// are given as getenv returns them: the first of LC_ALL, LC_CTYPE and LANG
// that is set and not empty names the locale, as the C library reads them.
bool StatedCodesetIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);
