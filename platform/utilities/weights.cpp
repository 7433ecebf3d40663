// Bilinear weights of the four pixels around a position given in
// hundredths of a pixel, as a table the displacement effects look up.
#include "qx/utilities.h"

QX_API int32_t UtlFillWeightTable(int32_t* table) {
    if (table == nullptr) return FX_ERR_NULL_ARGUMENT;
    for (int32_t fx = 0; fx <= 100; ++fx)
        for (int32_t fy = 0; fy <= 100; ++fy) {
            int32_t* entry = table + (fx * 101 + fy) * 4;
            entry[0] = (100 - fx) * (100 - fy);
            entry[1] = fx * (100 - fy);
            entry[2] = (100 - fx) * fy;
            entry[3] = fx * fy;
        }
    return FX_SUCCESS;
}
