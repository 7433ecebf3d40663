"""qxfx: image effects on numpy arrays.

Every command of the qxfx command-line tool is a function here, named as
the command with ``_`` for ``-``, with the same parameters (as keyword
arguments), ranges, defaults and help::

    import qxfx
    img = qxfx.imread("in.jpg")                 # H x W x 3 uint8, R,G,B
    out = qxfx.emboss(img, direction=1, depth=600)
    qxfx.stats(img, channel="gray")             # a dict
    qxfx.imwrite("out.png", out)

Arrays are uint8 or uint16, H x W (gray) or H x W x 3 (colour, R,G,B; pass
``rgb=False`` for B,G,R), or bool for 1-bit pictures. ``qxfx.batch`` runs a
command over files, on a local pool or a Dask cluster.
"""
from ._errors import Cancelled, Error
from . import _core

_core._set_exceptions(Error, Cancelled)

from ._commands import make_functions as _make_functions, table  # noqa: E402
from .batch import batch, BatchItem  # noqa: E402

_functions = _make_functions()
globals().update(_functions)


def imread(path, *, rgb=True):
    """Reads a PNG (1-, 8- or 16-bit, gray or colour) or JPEG file.

    Returns a uint8 or uint16 array, H x W for gray and H x W x 3 for
    colour (R,G,B unless rgb=False), or a bool array for a 1-bit PNG.
    Raises qxfx.Error (with ``code``) when the file cannot be read."""
    return _core.imread(path, rgb)


def imwrite(path, image, *, rgb=True, quality=90, compression=None):
    """Writes a PNG or JPEG file, as its name says (.png, .jpg, .jpeg).

    PNG keeps the array's depth (bool: 1-bit, uint8, uint16); its
    ``compression`` 0..9 trades time for size (the pixels are the same at
    every level; 0 stores them, None is the default level 2, several times
    faster than 6 for a file about a tenth larger). JPEG is 8-bit,
    ``quality`` 1..100. The file is written under a temporary name and
    renamed, so a failure leaves no partial file; over an existing file a
    symbolic link is written through, the file's mode stays, and a file
    the user may not write is refused."""
    _core.imwrite(path, image, rgb, quality, compression)


def threads(count=None):
    """How many threads one call of the library may use: 0 means one per
    core (the default, unless the environment variable QX_THREADS says
    otherwise), 1 that every call runs on its caller's thread alone. Sets
    the count when given (for the whole process) and returns the setting.
    The pixels are the same whatever the count."""
    return _core.threads(count)


commands = tuple(sorted(_functions))

__all__ = ["Error", "Cancelled", "imread", "imwrite", "batch", "BatchItem", "table", "threads", "commands"] + list(commands)
