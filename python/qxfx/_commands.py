"""One function per command of the library's table, made at import.

Nothing here knows a command: names, parameters, defaults, ranges and
help come from the table, so a command added to the library is a function
here without a line of code.
"""
import inspect
import json

from . import _core

# Keyword arguments every picture command takes beside its parameters.
PICTURE_OPTIONS = ("region", "grow", "shrink", "rgb", "out", "inplace", "progress")

_PYTHON_TYPES = {
    "integer": "int",
    "number": "float",
    "flag": "bool",
    "choice": "str",
    "kernel": "list of lists of int (or a 2-D integer array, or 'a,b,c;d,e,f')",
    "points": "list of (x, y) pairs (or 'x,y;x,y;...')",
    "colour": "(r, g, b) tuple or '#RRGGBB'",
    "file": "str or os.PathLike",
    "text": "str",
    "picture": "numpy.ndarray (as the picture) or a file name",
}

_IMAGE_DOC = """image : numpy.ndarray
    uint8 or uint16 samples, H x W (gray) or H x W x 3 (colour, R,G,B
    unless rgb=False); a bool H x W array is a 1-bit picture. Any layout
    is read as numpy sees it (strided views are copied)."""

_REGION_DOC = """region : str, (x, y, w, h), list, or bool array, optional
    Limits the work: a shape as the command-line tool's --region takes it
    ('rect:X,Y,W,H', 'ellipse:X,Y,W,H', 'polygon:X1,Y1;X2,Y2;...'), an
    (x, y, w, h) rectangle, a list of those (added together; an item
    'subtract', 'xor', 'intersect' or 'add' changes how the shapes after
    it combine), or a bool mask of the picture's height and width.
grow, shrink : int, optional
    Grow or shrink the region's shapes by this many pixels (1..1073741824,
    one of the two), as the tool's --grow and --shrink."""

_PROGRESS_DOC = """progress : callable, optional
    Called with the percentage done; returning False stops the call,
    which then raises qxfx.Cancelled. An exception raised in it stops the
    call and is raised again. Ctrl-C stops a call the same way."""

_OPTIONS_DOC = """rgb : bool, default True
    Colour arrays hold R,G,B; False for B,G,R (as OpenCV keeps them).
progress : callable, optional
    Called with the percentage done; returning False stops the call,
    which then raises qxfx.Cancelled. An exception raised in it stops the
    call and is raised again. Ctrl-C stops a call the same way."""

_OUT_DOC = """out : numpy.ndarray, optional
    A C-contiguous, writable array of the result's dtype and shape to
    write the result into (it is returned).
inplace : bool, default False
    Write the result into ``image`` itself (which must then be
    C-contiguous and writable, and the result of its kind and size)."""


def _colour_text(value):
    # 0x00BBGGRR, as the table keeps colours
    r, g, b = value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF
    return "#%02X%02X%02X" % (r, g, b)


def _default(param):
    kind = param["type"]
    if kind == "flag":
        return False
    if param.get("required"):
        return inspect.Parameter.empty
    if "default" not in param:
        return None
    value = param["default"]
    if kind == "choice":
        for choice in param["choices"]:
            if choice["value"] == value:
                return choice["name"]
    if kind == "colour":
        return _colour_text(value)
    return value


def python_name(name):
    return name.replace("-", "_")


def _docstring(cmd):
    takes_picture = cmd["input"] == "picture"
    gives_picture = cmd["output"] == "picture"
    lines = [cmd["summary"] + "."]
    if cmd.get("rule"):
        lines += ["", cmd["rule"]]
    if cmd.get("region") == "whole-picture":
        lines += ["", "The effect works on the whole picture; with region= only the pixels inside it change."]
    lines += ["", "Parameters", "----------"]
    if takes_picture:
        lines.append(_IMAGE_DOC)
    for p in cmd["params"]:
        lines.append("%s : %s" % (python_name(p["name"]), _PYTHON_TYPES.get(p["type"], p["type"])))
        lines.append("    " + p["description"])
    if takes_picture:
        lines.append(_REGION_DOC)
    lines.append(_OPTIONS_DOC if takes_picture else _PROGRESS_DOC)
    if takes_picture and gives_picture:
        lines.append(_OUT_DOC)
    lines += ["", "Returns", "-------"]
    if gives_picture:
        lines += ["numpy.ndarray", "    The result, a new array unless out= or inplace=True is given."]
    elif cmd["output"] == "json":
        lines += ["dict", "    The measurement, as the command-line tool prints it in JSON."]
    else:
        lines += ["None"]
    lines += ["", "Raises", "------",
              "TypeError, ValueError", "    A value of the wrong type or out of range (the command-line tool's message).",
              "qxfx.Error", "    The library failed; ``e.code`` is its result code.",
              "qxfx.Cancelled", "    The progress function stopped the call."]
    return "\n".join(lines)


def _signature(cmd):
    params = []
    takes_picture = cmd["input"] == "picture"
    if takes_picture:
        params.append(inspect.Parameter("image", inspect.Parameter.POSITIONAL_ONLY))
    keyword = inspect.Parameter.KEYWORD_ONLY
    for p in cmd["params"]:
        params.append(inspect.Parameter(python_name(p["name"]), keyword, default=_default(p)))
    if takes_picture:
        params.append(inspect.Parameter("region", keyword, default=None))
        params.append(inspect.Parameter("grow", keyword, default=None))
        params.append(inspect.Parameter("shrink", keyword, default=None))
    if takes_picture:
        params.append(inspect.Parameter("rgb", keyword, default=True))
    if takes_picture and cmd["output"] == "picture":
        params.append(inspect.Parameter("out", keyword, default=None))
        params.append(inspect.Parameter("inplace", keyword, default=False))
    params.append(inspect.Parameter("progress", keyword, default=None))
    return inspect.Signature(params)


def _make(cmd):
    name = cmd["name"]
    run = _core.run
    if cmd["input"] == "picture":
        def function(image, /, **kwargs):
            return run(name, image, kwargs)
    else:
        def function(**kwargs):
            return run(name, None, kwargs)
    function.__name__ = function.__qualname__ = python_name(name)
    function.__module__ = "qxfx"
    function.__doc__ = _docstring(cmd)
    function.__signature__ = _signature(cmd)
    function.command = name
    function.input = cmd["input"]
    function.output = cmd["output"]
    return function


def table():
    """The command table: for each command its family, name, summary, kinds
    of input and output, and parameters with their types, ranges, defaults
    and help."""
    return json.loads(_core.table_json())


def make_functions():
    """{python name: function} for every command of the table."""
    functions = {}
    for cmd in table():
        taken = {python_name(p["name"]) for p in cmd["params"]}
        clash = taken.intersection(PICTURE_OPTIONS + ("image",))
        if clash:
            raise ImportError("command %s has a parameter named as an option of every command: %s"
                              % (cmd["name"], ", ".join(sorted(clash))))
        functions[python_name(cmd["name"])] = _make(cmd)
    return functions
