/* Numbers of the strings in xlstring's string tables. The driver libraries ask
   for them by these numbers; the texts are in xlstring.rc. Only directives:
   the resource compilers read this file too. */
#ifndef XLSTRING_IDS_H
#define XLSTRING_IDS_H

/* Display names of papers, by the model's paper keyword. */
#define IDS_PAPER_LETTER 10150
#define IDS_PAPER_LEGAL 10151
#define IDS_PAPER_EXECUTIVE 10152
#define IDS_PAPER_A4 10153
#define IDS_PAPER_A5 10154
#define IDS_PAPER_B5 10155

/* On and off values of the settings summary. */
#define IDS_VALUE_ON 10519
#define IDS_VALUE_OFF 10520

/* Language number of the texts, as decimal text ("1033"). */
#define IDS_LANGUAGE_NUMBER 10650

/* Messages. */
#define IDS_INVALID_CUSTOM_PAPER 22306

#endif
