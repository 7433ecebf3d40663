// The layer every client of the toolkit's C interface builds on (the
// utilities library and the effects): owners for what the toolkit hands
// out, so that every path releases and restores what it took. It uses the
// published headers only.
#pragma once

#include "client/bitmaps.h"
#include "client/blocks.h"
#include "client/boundary.h"
#include "client/dispatch.h"
#include "client/drawing.h"
#include "client/engine.h"
#include "client/orientation.h"
#include "client/parallel.h"
#include "client/progress.h"
#include "client/regions.h"
