/*
 * Defines the four planes' halftone threshold matrices for 1-bit and 4-bit pixels, each pairing
 * its columns and rows with its table in tables::.
 */
#include "render/raster/screens.h"

#include "render/raster/tables/tables.h"

namespace xl::raster {

const Screen1Matrix Screen1[4] = {
    {40, 40, tables::kScreen1Cyan},
    {40, 40, tables::kScreen1Magenta},
    {48, 32, tables::kScreen1Yellow},
    {48, 24, tables::kScreen1Black},
};

const Screen4Matrix Screen4[4] = {
    {20, 20, tables::kScreen4Cyan},
    {20, 20, tables::kScreen4Magenta},
    {6, 12, tables::kScreen4Yellow},
    {6, 12, tables::kScreen4Black},
};

}  // namespace xl::raster
