"""A command over many files: on a local pool of threads, or on a Dask
cluster.

Each task reads one picture, applies the command and writes the result
under a temporary name in the output folder, which it renames to the final
name only when the file is complete. A failure is recorded for its file and
the batch goes on; nothing is raised halfway.
"""
import concurrent.futures
import dataclasses
import json
import os
import threading
import uuid


@dataclasses.dataclass
class BatchItem:
    """The outcome for one input file."""

    input: str
    output: str  # where the result is (or would have been) written
    ok: bool
    error: str = None  # the one-line message of the failure
    code: int = None  # the library's result code, when it failed there


def _function(command):
    from . import _functions
    if callable(command):
        command = getattr(command, "command", None) or command.__name__
    name = str(command).replace("-", "_")
    if name not in _functions:
        raise ValueError("no command %s (see qxfx.commands)" % command)
    return _functions[name]


def _cores():
    """The cores this process may run on (its affinity), as the tool's --jobs counts them."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _partial_name(output, token):
    folder, base = os.path.split(output)
    stem, ext = os.path.splitext(base)
    # The extension stays last: the codecs choose the format by it.
    return os.path.join(folder, ".%s.%s-%s.part%s" % (stem, token, uuid.uuid4().hex[:8], ext))


def _process(source, output, command, params, token, stop=None):
    """Reads, applies and writes one picture; never raises. A set ``stop``
    event stops the effect, which then fails this file."""
    from . import imread, imwrite
    partial = None
    try:
        function = _function(command)
        if stop is not None:
            if stop.is_set():
                raise KeyboardInterrupt("the batch was interrupted")
            given = params.get("progress")
            params = dict(params, progress=lambda percent: not stop.is_set() and
                          (given is None or given(percent) is not False))
        result = function(imread(source), **params)
        partial = _partial_name(output, token)
        if isinstance(result, dict):
            with open(partial, "w", encoding="utf-8") as f:
                json.dump(result, f, indent=2)
                f.write("\n")
        else:
            imwrite(partial, result)
        os.replace(partial, output)
        partial = None
        return BatchItem(source, output, True)
    except (Exception, KeyboardInterrupt) as e:  # recorded for this file; the batch goes on
        return BatchItem(source, output, False, "%s: %s" % (type(e).__name__, e), getattr(e, "code", None))
    finally:
        if partial is not None:
            try:
                os.remove(partial)
            except OSError:
                pass


def _outputs(inputs, command, output_dir, suffix):
    function = _function(command)
    if function.input != "picture":
        raise ValueError("%s reads no picture: there is nothing to batch" % function.command)
    json_output = function.output == "json"
    outputs = []
    seen = {}
    for source in inputs:
        stem, ext = os.path.splitext(os.path.basename(source))
        ext = ".json" if json_output else (suffix or ext)
        output = os.path.join(output_dir, stem + ext)
        if output in seen:
            raise ValueError("%s and %s would both be written to %s" % (seen[output], source, output))
        seen[output] = source
        outputs.append(output)
    return outputs


def _remove_partials(output_dir, token):
    try:
        names = os.listdir(output_dir)
    except OSError:
        return  # a folder only the cluster's workers see
    for name in names:
        if name.startswith(".") and ("." + token + "-") in name and ".part" in name:
            try:
                os.remove(os.path.join(output_dir, name))
            except OSError:
                pass


def batch(inputs, command, output_dir, *, client=None, workers=None, suffix=None, **params):
    """Applies ``command`` to every file of ``inputs``, writing the results
    into ``output_dir`` under the input's name.

    command: a command's name ("emboss", "spatial-filter") or its qxfx
    function. params: the command's keyword arguments, as for the function.
    Picture results keep the input's format unless ``suffix`` (".png")
    says otherwise; measurements are written as NAME.json.

    client: a ``dask.distributed.Client`` to run the tasks on its cluster
    (its workers need qxfx and must see the input and output folders);
    without one, a local pool of ``workers`` threads (default: one per
    core the process may run on; the effects run outside the GIL). Ctrl-C
    stops a local batch: the effects in progress stop, no file is begun
    after it, and KeyboardInterrupt is raised.

    Returns a list of BatchItem, one per input in order; failures are in
    it (``ok`` False, with the message and the result code) instead of
    being raised. Results are written under a temporary name and renamed,
    so a failed or killed task leaves no partial output file."""
    inputs = [os.fspath(p) for p in inputs]
    output_dir = os.fspath(output_dir)
    name = getattr(_function(command), "command")
    os.makedirs(output_dir, exist_ok=True)
    outputs = _outputs(inputs, name, output_dir, suffix)
    token = uuid.uuid4().hex[:12]
    items = []
    try:
        if client is None:
            stop = threading.Event()
            with concurrent.futures.ThreadPoolExecutor(max_workers=workers or _cores()) as pool:
                futures = [pool.submit(_process, s, o, name, params, token, stop) for s, o in zip(inputs, outputs)]
                try:
                    items = [f.result() for f in futures]
                except BaseException:
                    # Ctrl-C: the files not begun are not begun and the
                    # effects in progress stop; nothing half-written stays.
                    stop.set()
                    for f in futures:
                        f.cancel()
                    raise
        else:
            futures = client.map(_process, inputs, outputs, command=name, params=params, token=token, pure=False)
            for source, output, future in zip(inputs, outputs, futures):
                try:
                    items.append(future.result())
                except Exception as e:  # the task itself was lost (a killed worker, ...)
                    items.append(BatchItem(source, output, False, "%s: %s" % (type(e).__name__, e)))
    finally:
        _remove_partials(output_dir, token)
    return items
