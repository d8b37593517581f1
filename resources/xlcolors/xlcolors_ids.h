/* The colour tables of xlcolors: custom resource type 256, numbers 101 to 108.
   Only directives: the resource compilers read this file too. */
#ifndef XLCOLORS_IDS_H
#define XLCOLORS_IDS_H

#define XLCOLORS_TABLE_TYPE 256
#define XLCOLORS_FIRST_TABLE 101
#define XLCOLORS_LAST_TABLE 108

#endif
