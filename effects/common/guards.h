// The effects are clients of the toolkit like the utilities library: their
// owners are the client layer's.
#pragma once

#include "client/client.h"

namespace qx::fx {

using qx::client::Brush;
using qx::client::by_sample_type;
using qx::client::c_boundary;
using qx::client::DeviceContext;
using qx::client::OrientedInput;
using qx::client::parallel_for;
using qx::client::run_bands;
using qx::client::RegionHandle;
using qx::client::RegionSetAside;
using qx::client::RestoredOrientation;
using qx::client::RestoredOrientations;
using qx::client::RowEngine;
using qx::client::RowRing;
using qx::client::SelectedPen;
using qx::client::SilencedProgress;
using qx::client::TrackedBlock;
using qx::client::TrackedDescriptor;
using qx::client::WorkingBitmap;
using qx::client::work_rect;

}  // namespace qx::fx
