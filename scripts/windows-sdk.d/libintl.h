/* A message catalogue interface without catalogues: every function hands back the text it
   was given (or the plural form that the count picks in English). GLib and GStreamer call
   these for their translated messages; the Windows build of the player ships no
   translations, so nothing more is needed. */
#ifndef BANDSTOP_LIBINTL_H
#define BANDSTOP_LIBINTL_H

#include <locale.h>
#include <stddef.h>

/* The category of messages, which the system's C library does not have. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BANDSTOP_INTL_FORMAT(n) __attribute__((format_arg(n)))
#else
#define BANDSTOP_INTL_FORMAT(n)
#endif

char *gettext(const char *msgid) BANDSTOP_INTL_FORMAT(1);
char *dgettext(const char *domain, const char *msgid) BANDSTOP_INTL_FORMAT(2);
char *dcgettext(const char *domain, const char *msgid, int category) BANDSTOP_INTL_FORMAT(2);
char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
  BANDSTOP_INTL_FORMAT(1) BANDSTOP_INTL_FORMAT(2);
char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n)
  BANDSTOP_INTL_FORMAT(2) BANDSTOP_INTL_FORMAT(3);
char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category) BANDSTOP_INTL_FORMAT(2) BANDSTOP_INTL_FORMAT(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
char *wbindtextdomain(const char *domain, const wchar_t *dirname);

#ifdef __cplusplus
}
#endif

#endif
