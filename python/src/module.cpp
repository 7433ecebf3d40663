// qxfx._core: the command library seen from Python. One generic run over
// the command table; the package builds a function per command from the
// table at import, so no command has binding code of its own.
//
// Arrays cross as copies into pictures the library owns, and back as new
// arrays (or into the caller's array for out= and inplace=). The GIL is
// released around every call into the library; the progress callback takes
// it back only to call the caller's function or to look for Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qx/commands.hpp"
#include "qx/core.h"
#include "qx/display.h"

namespace py = pybind11;

namespace {

// What the package's own exception classes are; set once at import.
struct Exceptions {
    py::object error;
    py::object cancelled;
};

Exceptions& exceptions() {
    static Exceptions* e = new Exceptions();  // never destroyed: lives as long as the interpreter
    return *e;
}

[[noreturn]] void raise(py::handle type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_type(const std::string& message) { raise(PyExc_TypeError, message); }
[[noreturn]] void raise_value(const std::string& message) { raise(PyExc_ValueError, message); }

// qxfx.Error(message, code, export) or one of its subclasses.
[[noreturn]] void raise_library(py::handle type, const std::string& message, int32_t code, const std::string& exported) {
    py::object e = type(message, code, exported.empty() ? py::object(py::none()) : py::object(py::str(exported)));
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// str(o), for messages.
std::string text_of(py::handle o) {
    py::object s = py::reinterpret_steal<py::object>(PyObject_Str(o.ptr()));
    if (!s) throw py::error_already_set();
    return s.cast<std::string>();
}

// A bound of a parameter's range as the tool prints it.
std::string bound_text(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return text_of(py::float_(v));
}

std::string shape_text(const py::array& a) { return text_of(py::object(a.attr("shape"))); }

// "dst_x" -> "dst-x": Python keywords name the table's parameters.
std::string table_name(std::string python_name) {
    for (char& c : python_name)
        if (c == '_') c = '-';
    return python_name;
}

std::string python_name(std::string table_name) {
    for (char& c : table_name)
        if (c == '-') c = '_';
    return table_name;
}

// ---- Arrays and pictures ------------------------------------------------------

struct ArrayShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    int32_t bits = 8;     // 8 or 16; 1 for bool arrays
};

bool is_bool_dtype(const py::dtype& d) { return d.kind() == 'b' && d.itemsize() == 1; }

bool native_unsigned(const py::dtype& d, py::ssize_t size) {
    if (d.kind() != 'u' || d.itemsize() != size) return false;
    const char order = d.byteorder();
    if (order == '|' || order == '=') return true;
    const bool little = [] {
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }();
    return order == (little ? '<' : '>');
}

// The picture kind an array stands for, or TypeError/ValueError naming
// what is wrong with it. `what` names the argument in the message.
ArrayShape shape_of(py::handle object, const std::string& what) {
    if (!py::isinstance<py::array>(object))
        raise_type(what + " must be a numpy.ndarray, not " + type_name(object));
    const auto a = py::reinterpret_borrow<py::array>(object);
    const py::dtype d = a.dtype();
    ArrayShape s;
    if (is_bool_dtype(d))
        s.bits = 1;
    else if (native_unsigned(d, 1))
        s.bits = 8;
    else if (native_unsigned(d, 2))
        s.bits = 16;
    else
        raise_type(what + " has dtype " + text_of(d) +
                   ": use uint8 or uint16 (native byte order), or bool for a 1-bit picture");
    if (a.ndim() == 3 && a.shape(2) == 3 && s.bits != 1)
        s.channels = 3;
    else if (a.ndim() != 2)
        raise_value(what + " has shape " + shape_text(a) +
                    (s.bits == 1 ? ": a bool picture is H x W" : ": use H x W (gray) or H x W x 3 (colour)"));
    const py::ssize_t h = a.shape(0), w = a.shape(1);
    if (h <= 0 || w <= 0) raise_value(what + " is empty (" + std::to_string(h) + " x " + std::to_string(w) + ")");
    if (h > std::numeric_limits<int32_t>::max() || w > std::numeric_limits<int32_t>::max())
        raise_value(what + " is too large for one picture");
    s.height = static_cast<int32_t>(h);
    s.width = static_cast<int32_t>(w);
    return s;
}

// Rows of a 1-bit gray picture: bit 7 of the first byte is the first pixel,
// rows padded to four bytes, bit value 1 the light level.
size_t one_bit_row_bytes(int32_t width) { return ((static_cast<size_t>(width) + 31) / 32) * 4; }

int32_t one_bit_from_bools(const uint8_t* bools, int32_t width, int32_t height, qx::Picture& into) {
    const size_t stride = one_bit_row_bytes(width);
    std::vector<uint8_t> packed(stride * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = bools + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint8_t* out = packed.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x)
            if (in[x]) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
    return KrnCreateBitmap(into.get(), QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, width, height, 1, COLOR_ORDER_BGR,
                           nullptr, 1, packed.data(), static_cast<int64_t>(packed.size()));
}

// A picture holding a copy of the array. Runs without the GIL: the array
// is kept alive by the caller's reference.
int32_t picture_from_array(const py::array& a, const ArrayShape& s, bool rgb, qx::Picture* out, std::string* message) {
    try {
        if (s.bits == 1) return one_bit_from_bools(static_cast<const uint8_t*>(a.data()), s.width, s.height, *out);
        qx::PixelLayout l;
        l.width = s.width;
        l.height = s.height;
        l.bits = s.bits;
        l.channels = s.channels;
        l.rgb = rgb;
        *out = qx::Picture::from_pixels(l, a.data());
        return FX_SUCCESS;
    } catch (const qx::Error& e) {
        *message = e.what();
        return e.code;
    } catch (const std::bad_alloc&) {
        *message = "out of memory";
        return FX_ERR_NO_MEMORY;
    }
}

// A C-contiguous copy when the array is not one already, so that strided
// views are read as the caller sees them.
py::array contiguous(py::handle object) {
    auto a = py::reinterpret_borrow<py::array>(object);
    if (a.flags() & py::array::c_style) return a;
    // Through numpy's own call, whose failure (a copy of a broadcast view
    // too large for the memory) is raised as numpy raises it; py::array's
    // ensure() would clear the error and give back no array at all.
    const py::object copy = py::module_::import("numpy").attr("ascontiguousarray")(a);
    return py::reinterpret_borrow<py::array>(copy);
}

// The picture's kind as an array: (shape, dtype) and whether it is bool.
struct OutputKind {
    ArrayShape shape;
    qx::PixelLayout layout;
    bool ok = false;
};

OutputKind output_kind(const qx::Picture& p) {
    OutputKind k;
    const BitmapDescriptor* d = p.get();
    k.shape.width = p.width();
    k.shape.height = p.height();
    if (d->BitsPerPixel == 1 && KrnGrayKind(d) != 0) {
        k.shape.bits = 1;
        k.shape.channels = 1;
        k.ok = true;
        return k;
    }
    k.layout = p.layout();
    if (k.layout.bits == 0) return k;
    k.shape.bits = k.layout.bits == 8 ? 8 : 16;
    k.shape.channels = k.layout.channels;
    k.ok = true;
    return k;
}

py::dtype dtype_of(const ArrayShape& s) {
    if (s.bits == 1) return py::dtype("bool");
    return s.bits == 8 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
}

std::vector<py::ssize_t> dims_of(const ArrayShape& s) {
    if (s.channels == 3) return {s.height, s.width, 3};
    return {s.height, s.width};
}

// Fills `pixels` (C-contiguous, of the picture's kind) from the picture.
// Runs without the GIL.
int32_t picture_to_pixels(const qx::Picture& p, const OutputKind& k, bool rgb, void* pixels) {
    if (k.shape.bits != 1) {
        qx::PixelLayout l = k.layout;
        l.stride = 0;
        l.rgb = rgb;
        return p.to_pixels(l, pixels);
    }
    // 1-bit: the picture as seen, whatever its stored orientation.
    const BitmapDescriptor* d = p.get();
    qx::Picture upright;
    const BitmapDescriptor* source = d;
    if (d->Orientation != 1) {
        upright = p.copy();
        const int32_t r = KrnChangeOrientation(nullptr, upright.get(), QX_BITMAP_STRUCT_SIZE, 1, 0);
        if (r != FX_SUCCESS) return r;
        source = upright.get();
    }
    const bool light_is_one = KrnGrayKind(source) == 1;
    std::vector<uint8_t> row(static_cast<size_t>(source->BytesPerLine));
    auto* out = static_cast<uint8_t*>(pixels);
    for (int32_t y = 0; y < source->Height; ++y) {
        const int32_t r = KrnGetRow(source, row.data(), y, source->BytesPerLine);
        if (r < 0) return r;
        uint8_t* o = out + static_cast<size_t>(y) * static_cast<size_t>(source->Width);
        for (int32_t x = 0; x < source->Width; ++x) {
            const bool bit = (row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
            o[x] = bit == light_is_one ? 1 : 0;
        }
    }
    return FX_SUCCESS;
}

// The checks on an array the result is written into, before the run.
void check_writable(const py::array& out, const std::string& what) {
    if (!out.writeable()) raise_value(what + " is read-only");
    if (!(out.flags() & py::array::c_style))
        raise_value(what + " is not C-contiguous: the result cannot be written into a strided view");
}

void check_same_kind(const py::array& out, const ArrayShape& s, const std::string& what) {
    const ArrayShape o = shape_of(out, what);
    if (o.bits != s.bits || o.channels != s.channels || o.width != s.width || o.height != s.height) {
        py::tuple dims(dims_of(s).size());
        for (size_t i = 0; i < dims.size(); ++i) dims[i] = py::int_(dims_of(s)[i]);
        const std::string want = text_of(dims) + " " +
                                 text_of(dtype_of(s));
        const std::string have = shape_text(out) + " " +
                                 text_of(out.dtype());
        raise_value(what + " is " + have + ", the result " + want);
    }
}

// ---- Progress, stops and Ctrl-C ---------------------------------------------

// The value the callback gives the library to stop it.
constexpr int32_t kStop = 0;

// While a call runs on this thread: the caller's progress function, and
// what stopped the call. The library calls back on the calling thread
// with the GIL released; each report takes the GIL only when there is a
// function to call, or now and then to let Ctrl-C through.
class ProgressScope {
public:
    explicit ProgressScope(py::object callable) : callable_(std::move(callable)) {
        KrnSwapProgressCallback(&report, this, &previous_, &previous_data_);
        last_check_ = std::chrono::steady_clock::now();
    }
    ~ProgressScope() { KrnSwapProgressCallback(previous_, previous_data_, nullptr, nullptr); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    bool stopped() const { return stopped_; }
    // Raises what stopped the call: the exception of the progress function
    // or of a signal handler, or qxfx.Cancelled. Needs the GIL.
    void raise_stop(const std::string& command, int32_t code) {
        if (error_) {
            error_->restore();
            error_.reset();
            throw py::error_already_set();
        }
        raise_library(exceptions().cancelled, command + ": stopped by the progress function", code, exported_);
    }
    void set_export(std::string e) { exported_ = std::move(e); }

private:
    static constexpr auto kSignalInterval = std::chrono::milliseconds(20);

    static int32_t QX_CALLBACK report(int32_t percent, void* self) noexcept {
        auto* s = static_cast<ProgressScope*>(self);
        if (s->stopped_) return kStop;
        const bool has_callable = !s->callable_.is_none();
        if (has_callable && percent == s->last_percent_) return 1;
        if (!has_callable) {
            const auto now = std::chrono::steady_clock::now();
            if (now - s->last_check_ < kSignalInterval) return 1;
            s->last_check_ = now;
        }
        s->last_percent_ = percent;
        try {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) return s->stop_with_error();
            if (!has_callable) return 1;
            PyObject* r = PyObject_CallFunction(s->callable_.ptr(), "i", static_cast<int>(percent));
            if (r == nullptr) return s->stop_with_error();
            int go_on = 1;
            if (r != Py_None) go_on = PyObject_IsTrue(r);
            Py_DECREF(r);
            if (go_on < 0) return s->stop_with_error();
            if (go_on == 0) {
                s->stopped_ = true;
                return kStop;
            }
            return 1;
        } catch (...) {
            // Nothing may cross back into the library.
            s->stopped_ = true;
            return kStop;
        }
    }

    // With the GIL held and a Python error set.
    int32_t stop_with_error() {
        error_.emplace();
        stopped_ = true;
        return kStop;
    }

    py::object callable_;
    KrnProgressCallback previous_ = nullptr;
    void* previous_data_ = nullptr;
    int32_t last_percent_ = -1;
    bool stopped_ = false;
    std::optional<py::error_already_set> error_;
    std::chrono::steady_clock::time_point last_check_;
    std::string exported_;
};

// ---- Values -----------------------------------------------------------------

const qx::Param* find_param(const qx::Command& c, const std::string& name) {
    for (const qx::Param& p : c.params)
        if (p.name == name) return &p;
    return nullptr;
}

bool is_integer_object(py::handle o) {
    if (PyBool_Check(o.ptr())) return false;
    if (PyLong_Check(o.ptr())) return true;
    // numpy integers and the like, but not floats
    return PyIndex_Check(o.ptr()) && !PyFloat_Check(o.ptr());
}

bool is_number_object(py::handle o) {
    if (PyBool_Check(o.ptr()) || PyUnicode_Check(o.ptr())) return false;
    if (PyFloat_Check(o.ptr()) || is_integer_object(o)) return true;
    return PyObject_HasAttrString(o.ptr(), "__float__") && !py::isinstance<py::array>(o);
}

bool is_bool_object(py::handle o) {
    if (PyBool_Check(o.ptr())) return true;
    static PyObject* numpy_bool = [] {
        py::object t = py::module_::import("numpy").attr("bool_");
        return t.release().ptr();
    }();
    return PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(numpy_bool)) != 0;
}

bool is_path_object(py::handle o) { return PyUnicode_Check(o.ptr()) || PyObject_HasAttrString(o.ptr(), "__fspath__"); }

std::string fspath(py::handle o) {
    py::object p = py::module_::import("os").attr("fspath")(o);
    if (!PyUnicode_Check(p.ptr())) raise_type("a path must be a str or an os.PathLike of str");
    return p.cast<std::string>();
}

int32_t to_int32(py::handle o, const std::string& what) {
    if (!is_integer_object(o)) raise_type(what + " must be an integer, not " + type_name(o));
    int overflow = 0;
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!index) throw py::error_already_set();
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        raise_value(what + " " + text_of(o) + " is not a 32-bit integer");
    return static_cast<int32_t>(v);
}

// A sequence, or a numpy array turned into nested lists.
py::sequence as_sequence(py::handle o, const std::string& what, const std::string& expected) {
    if (py::isinstance<py::array>(o)) return py::reinterpret_steal<py::sequence>(o.attr("tolist")().release());
    if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()) || !PySequence_Check(o.ptr()))
        raise_type(what + " must be " + expected + ", not " + type_name(o));
    return py::reinterpret_borrow<py::sequence>(o);
}

qx::Kernel to_kernel(py::handle o, const std::string& what) {
    const py::sequence rows = as_sequence(o, what, "a list of rows of integers");
    qx::Kernel k;
    for (py::handle row_object : rows) {
        const py::sequence row = as_sequence(row_object, what, "a list of rows of integers");
        const auto columns = static_cast<int32_t>(row.size());
        if (k.rows > 0 && columns != k.columns) raise_value(what + " has rows of different lengths");
        for (py::handle cell : row) k.values.push_back(to_int32(cell, what + " value"));
        k.columns = columns;
        ++k.rows;
    }
    if (k.rows == 0 || k.columns == 0) raise_value(what + " is empty");
    return k;
}

std::vector<qx::Point> to_points(py::handle o, const std::string& what) {
    const py::sequence list = as_sequence(o, what, "a list of (x, y) pairs");
    std::vector<qx::Point> points;
    for (py::handle item : list) {
        const py::sequence xy = as_sequence(item, what, "a list of (x, y) pairs");
        if (xy.size() != 2) raise_value(what + " holds " + std::string(py::repr(item)) + ", not an (x, y) pair");
        points.push_back(qx::Point{to_int32(xy[0], what + " coordinate"), to_int32(xy[1], what + " coordinate")});
    }
    return points;
}

qx::Colour to_colour(py::handle o, const std::string& what) {
    const py::sequence rgb = as_sequence(o, what, "an (r, g, b) tuple or '#RRGGBB'");
    if (rgb.size() != 3) raise_value(what + " must have three samples (r, g, b)");
    uint8_t v[3];
    for (size_t i = 0; i < 3; ++i) {
        const int32_t s = to_int32(rgb[i], what + " sample");
        if (s < 0 || s > 255) raise_value(what + " sample " + std::to_string(s) + " is outside 0..255");
        v[i] = static_cast<uint8_t>(s);
    }
    return qx::Colour{v[0], v[1], v[2]};
}

// The pictures given as arrays for picture parameters, kept for the run.
using HeldPictures = std::deque<qx::Picture>;

// A value of the caller's, checked for its Python type; the range and the
// choices are the library's to check, with the command-line tool's words.
qx::Value to_value(const qx::Param& p, py::handle o, const std::string& what, bool rgb, HeldPictures& held) {
    using T = qx::ParamType;
    // Text goes through the command-line tool's parser, for every type
    // written as text there ("0,-1,0;-1,5,-1;0,-1,0", "#FF8000").
    const bool text_form = PyUnicode_Check(o.ptr()) &&
                           (p.type == T::Kernel || p.type == T::Points || p.type == T::Colour);
    if (text_form) {
        try {
            return qx::parse_value(p, o.cast<std::string>());
        } catch (const qx::UsageError& e) {
            raise_value(e.what());
        }
    }
    switch (p.type) {
        case T::Integer: {
            if (!is_integer_object(o)) raise_type(what + " must be an integer, not " + type_name(o));
            int overflow = 0;
            py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
            if (!index) throw py::error_already_set();
            const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
            // Beyond 64 bits is beyond every range; named as it was given.
            if (overflow != 0)
                raise_value("--" + p.name + " " + text_of(o) + " is outside " + bound_text(p.min) + ".." +
                            bound_text(p.max));
            return qx::Value(v);
        }
        case T::Number: {
            if (!is_number_object(o)) raise_type(what + " must be a number, not " + type_name(o));
            const double v = PyFloat_AsDouble(o.ptr());
            if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            if (!std::isfinite(v)) raise_value("--" + p.name + " '" + text_of(o) + "' is not a number");
            return qx::Value(v);
        }
        case T::Flag:
            if (!is_bool_object(o)) raise_type(what + " must be True or False, not " + type_name(o));
            return qx::Value(PyObject_IsTrue(o.ptr()) == 1);
        case T::Choice:
            if (PyUnicode_Check(o.ptr())) return qx::Value(o.cast<std::string>());
            if (is_integer_object(o)) return qx::Value(static_cast<long long>(to_int32(o, what)));
            raise_type(what + " must be one of the names as a str, not " + type_name(o));
        case T::Kernel: return qx::Value(to_kernel(o, what));
        case T::Points: return qx::Value(to_points(o, what));
        case T::Colour: return qx::Value(to_colour(o, what));
        case T::File:
            if (!is_path_object(o)) raise_type(what + " must be a path (str or os.PathLike), not " + type_name(o));
            return qx::Value(fspath(o));
        case T::Text:
            if (!PyUnicode_Check(o.ptr())) raise_type(what + " must be a str, not " + type_name(o));
            return qx::Value(o.cast<std::string>());
        case T::Picture: {
            if (is_path_object(o)) return qx::Value(fspath(o));
            const ArrayShape s = shape_of(o, what);
            const py::array a = contiguous(o);
            held.emplace_back();
            std::string message;
            int32_t r;
            {
                py::gil_scoped_release nogil;
                r = picture_from_array(a, s, rgb, &held.back(), &message);
            }
            if (r != FX_SUCCESS) raise_library(exceptions().error, what + ": " + message, r, "");
            return qx::Value(held.back());
        }
    }
    raise_type(what + ": a parameter of a type this package does not know");
}

// ---- Regions ------------------------------------------------------------------

// A boolean mask as the picture's region: the true pixels.
int32_t region_from_mask(const py::array& mask, qx::Picture& picture, std::string* message) {
    const auto h = static_cast<int32_t>(mask.shape(0)), w = static_cast<int32_t>(mask.shape(1));
    // An 8-bit gray picture of the mask (255 inside) gives the region by
    // its colour.
    const size_t stride = (static_cast<size_t>(w) + 3) / 4 * 4;
    std::vector<uint8_t> rows(stride * static_cast<size_t>(h), 0);
    const auto* in = static_cast<const uint8_t*>(mask.data());
    bool any = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool inside = in[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] != 0;
            rows[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = inside ? 255 : 0;
            any = any || inside;
        }
    if (!any) {
        // A bitmap without a region is the whole picture: an empty mask
        // must not turn into that.
        *message = "the region mask selects no pixel";
        return FX_ERR_EMPTY_REGION;
    }
    qx::Picture m;
    int32_t r = KrnCreateBitmap(m.get(), QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, w, h, 8, COLOR_ORDER_GRAY, nullptr, 1,
                                rows.data(), static_cast<int64_t>(rows.size()));
    if (r == FX_SUCCESS) r = DisSetRegionColor(m.get(), 0x00FFFFFFu, DIS_REGION_SET);
    HRGN region = nullptr;
    if (r == FX_SUCCESS) r = DisGetRegionHandle(m.get(), nullptr, &region);
    if (r == FX_SUCCESS) r = DisSetRegionHandle(picture.get(), nullptr, region, DIS_REGION_SET);
    if (region != nullptr) {
        KrnReleaseResource(3, region, __LINE__, "python/module");
        KrnDeleteObject(region, __LINE__, "python/module");
    }
    if (r != FX_SUCCESS) *message = "cannot set the region: " + qx::describe_code(r);
    return r;
}

// region=: "rect:X,Y,W,H" and the other --region shapes, an (x, y, w, h)
// rectangle, a list of those (added together; "subtract", "xor",
// "intersect" or "add" between them change how the following ones
// combine), or a bool mask of the picture's size.
struct RegionArgument {
    qx::Region shapes;
    std::optional<py::array> mask;
};

RegionArgument to_region(py::handle o, const ArrayShape& picture, const std::string& func) {
    RegionArgument r;
    const std::string what = func + ": region";
    auto add_one = [&](py::handle item, qx::Region::Op op) {
        if (PyUnicode_Check(item.ptr())) {
            try {
                r.shapes.add(item.cast<std::string>(), op);
            } catch (const qx::UsageError& e) {
                raise_value(func + ": " + e.what());
            }
            return;
        }
        const py::sequence box = as_sequence(item, what, "a shape such as 'rect:X,Y,W,H', an (x, y, w, h) tuple, a list of them or a bool mask");
        if (box.size() != 4) raise_value(what + " rectangle must be (x, y, w, h)");
        const int32_t x = to_int32(box[0], what + " x"), y = to_int32(box[1], what + " y"),
                      w = to_int32(box[2], what + " width"), h = to_int32(box[3], what + " height");
        try {
            r.shapes.rect(x, y, w, h, op);
        } catch (const qx::UsageError& e) {
            raise_value(func + ": " + e.what());
        }
    };
    if (py::isinstance<py::array>(o)) {
        const auto a = py::reinterpret_borrow<py::array>(o);
        if (!is_bool_dtype(a.dtype()))
            raise_type(what + " as an array must be a bool mask, not " + text_of(a.dtype()));
        if (a.ndim() != 2 || a.shape(0) != picture.height || a.shape(1) != picture.width)
            raise_value(what + " mask has shape " + shape_text(a) +
                        ", the picture is " + std::to_string(picture.height) + " x " + std::to_string(picture.width));
        r.mask = contiguous(a);
        return r;
    }
    if (PyUnicode_Check(o.ptr())) {
        add_one(o, qx::Region::Op::Add);
        return r;
    }
    const py::sequence list = as_sequence(o, what, "a shape such as 'rect:X,Y,W,H', an (x, y, w, h) tuple, a list of them or a bool mask");
    // A flat (x, y, w, h) of integers is one rectangle.
    bool flat = list.size() > 0;
    for (py::handle item : list) flat = flat && is_integer_object(item);
    if (flat) {
        add_one(o, qx::Region::Op::Add);
        return r;
    }
    qx::Region::Op op = qx::Region::Op::Add;
    bool op_given = false;
    for (py::handle item : list) {
        if (PyUnicode_Check(item.ptr()) && item.cast<std::string>().find(':') == std::string::npos) {
            try {
                op = qx::Region::op_named(item.cast<std::string>());
            } catch (const qx::UsageError& e) {
                raise_value(func + ": " + e.what());
            }
            op_given = true;
            continue;
        }
        add_one(item, op);
    }
    if (r.shapes.empty()) raise_value(what + " holds no shape");
    try {
        r.shapes.validate(op_given);
    } catch (const qx::UsageError& e) {
        raise_value(func + ": " + e.what());
    }
    return r;
}

// ---- Runs -------------------------------------------------------------------

// Secrets a command asks for (the hidden-message password) come from
// getpass at the terminal. The library calls the prompt without the GIL;
// what getpass raises (Ctrl-C, no terminal) is kept and raised after the
// run, which meanwhile sees an empty answer.
class SecretPrompt {
public:
    std::function<std::string(const std::string&)> function() {
        return [this](const std::string& text) -> std::string {
            py::gil_scoped_acquire gil;
            try {
                return py::module_::import("getpass").attr("getpass")(text).cast<std::string>();
            } catch (py::error_already_set& e) {
                error_.emplace(std::move(e));
            } catch (const std::exception& e) {
                message_ = e.what();
            }
            return {};
        };
    }
    // With the GIL.
    void raise_if_failed() {
        if (error_) {
            error_->restore();
            error_.reset();
            throw py::error_already_set();
        }
        if (!message_.empty()) raise_type(message_);
    }

private:
    std::optional<py::error_already_set> error_;
    std::string message_;
};

const qx::Entry& entry_named(const std::string& name) {
    const qx::Entry* e = qx::find_command(name);
    if (e == nullptr) raise_value("no command " + name);
    return *e;
}

py::object json_loads(const std::string& text) {
    static PyObject* loads = py::object(py::module_::import("json").attr("loads")).release().ptr();
    return py::reinterpret_borrow<py::object>(loads)(py::str(text));
}

void issue_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 2) != 0) throw py::error_already_set();
}

// The one generic call behind every command function:
//   run(command, image, kwargs) where kwargs holds the command's parameters
//   by their Python names and region=, rgb=, out=, inplace=, progress=.
py::object run(const std::string& name, py::object image, py::dict kwargs) {
    const qx::Entry& entry = entry_named(name);
    const qx::Command& c = entry.command;
    const std::string func = python_name(c.name);
    const bool takes_picture = c.input == qx::Input::Picture;
    const bool gives_picture = c.output == qx::Output::Picture;

    py::object region = py::none(), out = py::none(), progress = py::none();
    py::object grow = py::none(), shrink = py::none();
    bool rgb = true, inplace = false;
    qx::Values values;
    HeldPictures held;
    std::vector<std::pair<const qx::Param*, py::handle>> given;
    for (auto item : kwargs) {
        const std::string key = item.first.cast<std::string>();
        const py::handle v = item.second;
        if (key == "rgb") {
            if (!is_bool_object(v)) raise_type(func + "(): rgb must be True or False");
            rgb = PyObject_IsTrue(v.ptr()) == 1;
        } else if (key == "progress") {
            if (!v.is_none() && !PyCallable_Check(v.ptr())) raise_type(func + "(): progress must be callable");
            progress = py::reinterpret_borrow<py::object>(v);
        } else if (key == "region" && takes_picture) {
            region = py::reinterpret_borrow<py::object>(v);
        } else if ((key == "grow" || key == "shrink") && takes_picture) {
            (key == "grow" ? grow : shrink) = py::reinterpret_borrow<py::object>(v);
        } else if (key == "out" && gives_picture && takes_picture) {
            out = py::reinterpret_borrow<py::object>(v);
        } else if (key == "inplace" && gives_picture && takes_picture) {
            if (!is_bool_object(v)) raise_type(func + "(): inplace must be True or False");
            inplace = PyObject_IsTrue(v.ptr()) == 1;
        } else {
            const qx::Param* p = find_param(c, table_name(key));
            if (p == nullptr || key.find('-') != std::string::npos)
                raise_type(func + "() got an unexpected keyword argument '" + key + "'");
            given.emplace_back(p, v);
        }
    }
    for (const qx::Param& p : c.params) {
        if (!p.required) continue;
        bool present = false;
        for (const auto& g : given) present = present || (g.first == &p && !g.second.is_none());
        if (!present) raise_type(func + "() missing required keyword argument '" + python_name(p.name) + "'");
    }
    // Picture parameters follow the main picture's channel order, so rgb
    // is read before any value is converted.
    for (const auto& [p, v] : given) {
        if (v.is_none()) continue;  // as if not given: the default applies
        values.insert_or_assign(p->name, to_value(*p, v, func + "(): " + python_name(p->name), rgb, held));
    }

    if (!takes_picture) {
        if (!image.is_none()) raise_type(func + "() takes no picture");
        qx::Result result;
        {
            ProgressScope scope(progress);
            scope.set_export(c.exports);
            {
                py::gil_scoped_release nogil;
                result = qx::run(c.name, values);
            }
            if (scope.stopped()) scope.raise_stop(c.name, result.code);
        }
        if (result.usage) raise_value(c.name + ": " + result.message);
        if (!result.ok()) raise_library(exceptions().error, c.name + ": " + result.message, result.code, c.exports);
        issue_warnings(result.warnings);
        if (c.output == qx::Output::Json) return json_loads(result.json);
        return py::none();
    }

    const ArrayShape in_shape = shape_of(image, func + "(): the picture");
    std::optional<py::array> target;
    if (inplace && !out.is_none()) raise_type(func + "(): give out= or inplace=True, not both");
    if (inplace) target = py::reinterpret_borrow<py::array>(image);
    if (!out.is_none()) {
        if (!py::isinstance<py::array>(out)) raise_type(func + "(): out must be a numpy.ndarray, not " + type_name(out));
        target = py::reinterpret_borrow<py::array>(out);
    }
    if (target) check_writable(*target, func + "(): " + (inplace ? std::string("the picture") : std::string("out")));
    RegionArgument where;
    if (!region.is_none()) where = to_region(region, in_shape, func + "()");
    // As the tool's --grow and --shrink, in its words.
    if (!grow.is_none() || !shrink.is_none()) {
        if (where.mask) raise_value(func + "(): grow and shrink go with region shapes; a mask is taken as it is");
        try {
            if (!grow.is_none()) where.shapes.grow(to_int32(grow, func + "(): grow"));
            if (!shrink.is_none()) where.shapes.shrink(to_int32(shrink, func + "(): shrink"));
            where.shapes.validate(false);
        } catch (const qx::UsageError& e) {
            raise_value(c.name + ": " + e.what());
        }
    }

    const py::array input = contiguous(image);
    qx::Picture picture;
    qx::Result result;
    qx::RunOptions options;
    options.region = where.shapes;
    SecretPrompt prompt;
    options.ask_secret = prompt.function();
    std::string message;
    int32_t code;
    {
        py::gil_scoped_release nogil;
        code = picture_from_array(input, in_shape, rgb, &picture, &message);
        if (code == FX_SUCCESS && where.mask) code = region_from_mask(*where.mask, picture, &message);
    }
    if (code == FX_ERR_EMPTY_REGION && where.mask) raise_value(func + "(): " + message);
    if (code != FX_SUCCESS) raise_library(exceptions().error, c.name + ": " + message, code, "");
    {
        ProgressScope scope(progress);
        scope.set_export(c.exports);
        {
            py::gil_scoped_release nogil;
            result = qx::run(c.name, picture, values, options);
        }
        if (scope.stopped()) scope.raise_stop(c.name, result.code);
    }
    prompt.raise_if_failed();
    if (result.usage) raise_value(c.name + ": " + result.message);
    if (!result.ok()) raise_library(exceptions().error, c.name + ": " + result.message, result.code, c.exports);
    issue_warnings(result.warnings);
    if (!gives_picture) {
        if (c.output == qx::Output::Json) return json_loads(result.json);
        return py::none();
    }

    const OutputKind kind = output_kind(picture);
    if (!kind.ok)
        raise_library(exceptions().error, c.name + ": the result is a kind of picture an array cannot hold",
                      FX_ERR_BITS_PER_PIXEL, "");
    py::array result_array;
    if (target) {
        check_same_kind(*target, kind.shape, func + "(): " + (inplace ? std::string("the picture") : std::string("out")));
        result_array = *target;
    } else {
        result_array = py::array(dtype_of(kind.shape), dims_of(kind.shape));
    }
    void* pixels = result_array.mutable_data();
    {
        py::gil_scoped_release nogil;
        code = picture_to_pixels(picture, kind, rgb, pixels);
    }
    if (code != FX_SUCCESS)
        raise_library(exceptions().error, c.name + ": cannot copy the result: " + qx::describe_code(code), code, "");
    return result_array;
}

// ---- Files --------------------------------------------------------------------

py::array imread(py::object path, bool rgb) {
    const std::string name = fspath(path);
    qx::Picture picture;
    std::string message;
    qx::LoadInfo info;
    int32_t r;
    {
        py::gil_scoped_release nogil;
        r = qx::load(name, picture, &message, &info);
    }
    if (r != FX_SUCCESS) raise_library(exceptions().error, message, r, "Qx_LoadBitmap");
    if (info.dropped_alpha)
        if (PyErr_WarnEx(PyExc_UserWarning, (name + ": its alpha channel is dropped").c_str(), 2) != 0)
            throw py::error_already_set();
    const OutputKind kind = output_kind(picture);
    if (!kind.ok) raise_library(exceptions().error, name + ": a kind of picture an array cannot hold", FX_ERR_BITS_PER_PIXEL, "Qx_LoadBitmap");
    py::array a(dtype_of(kind.shape), dims_of(kind.shape));
    void* pixels = a.mutable_data();
    {
        py::gil_scoped_release nogil;
        r = picture_to_pixels(picture, kind, rgb, pixels);
    }
    if (r != FX_SUCCESS) raise_library(exceptions().error, name + ": " + qx::describe_code(r), r, "Qx_LoadBitmap");
    return a;
}

void imwrite(py::object path, py::object image, bool rgb, int quality, py::object level) {
    const std::string name = fspath(path);
    const ArrayShape s = shape_of(image, "imwrite(): the picture");
    if (quality < 1 || quality > 100) raise_value("imwrite(): quality " + std::to_string(quality) + " is outside 1..100");
    // None: the default level.
    const int compression = level.is_none() ? -1 : level.cast<int>();
    if (!level.is_none() && (compression < 0 || compression > 9))
        raise_value("imwrite(): compression " + std::to_string(compression) + " is outside 0..9");
    const py::array a = contiguous(image);
    qx::Picture picture;
    std::string message;
    qx::SaveInfo written;
    int32_t r;
    {
        py::gil_scoped_release nogil;
        r = picture_from_array(a, s, rgb, &picture, &message);
        if (r == FX_SUCCESS) {
            qx::SaveOptions o;
            o.quality = quality;
            o.compression = compression;
            r = qx::save(picture, name, &message, o, &written);
        }
    }
    if (r != FX_SUCCESS) raise_library(exceptions().error, message, r, "Qx_SaveBitmap");
    if (written.reduced_depth)
        if (PyErr_WarnEx(PyExc_UserWarning,
                         (name + ": JPEG holds " + std::to_string(written.sample_bits) +
                          " bits a sample; the picture's deeper levels are rounded").c_str(), 2) != 0)
            throw py::error_already_set();
}

py::dict outstanding() {
    KrnOutstanding o{};
    KrnGetOutstanding(&o);
    py::dict d;
    d["blocks"] = o.Blocks;
    d["bitmaps"] = o.Bitmaps;
    d["engines"] = o.Engines;
    d["handles"] = o.Handles;
    d["globals"] = o.Globals;
    return d;
}

// The help of each parameter in the command-line tool's words, for the
// docstrings.
py::list describe(const std::string& name) {
    const qx::Command& c = entry_named(name).command;
    py::list lines;
    for (const qx::Param& p : c.params) lines.append(py::make_tuple(p.name, qx::describe_param(p)));
    return lines;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The qxfx command library; use the functions of the qxfx package.";
    // The statics that hold Python objects are made now, while the import
    // runs on one thread. Made first on several threads at once, one thread
    // would wait in the static's guard holding the GIL while the thread
    // making it waits for the GIL inside its import: a batch's first calls
    // on a pool of threads hung for ever.
    py::dtype::of<uint8_t>();
    is_bool_object(py::none());
    json_loads("0");
    // Whatever the command library throws on a path not caught above
    // reaches Python as the package's own kinds of error.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const qx::UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const qx::Error& e) {
            if (!exceptions().error) throw;
            py::object error = exceptions().error(e.what(), e.code, py::none());
            PyErr_SetObject(exceptions().error.ptr(), error.ptr());
        }
    });
    m.def(
        "_set_exceptions",
        [](py::object error, py::object cancelled) {
            exceptions().error = std::move(error);
            exceptions().cancelled = std::move(cancelled);
        },
        "Tells the module the package's exception classes.");
    m.def("table_json", &qx::table_json, "The command table as JSON text.");
    m.def("describe", &describe, py::arg("command"), "(name, help) of each parameter, as the CLI's help shows it.");
    m.def("run", &run, py::arg("command"), py::arg("image"), py::arg("kwargs"),
          "Runs a command of the table: run(name, image or None, {parameter: value, ...}).");
    m.def("imread", &imread, py::arg("path"), py::arg("rgb") = true);
    m.def("imwrite", &imwrite, py::arg("path"), py::arg("image"), py::arg("rgb") = true, py::arg("quality") = 90,
          py::arg("compression") = py::none());
    m.def(
        "threads",
        [](py::object count) {
            if (!count.is_none()) {
                if (!is_integer_object(count)) raise_type("threads(): count must be an integer, not " + type_name(count));
                const int32_t n = to_int32(count, "threads(): count");
                if (n < 0) raise_value("threads(): count " + std::to_string(n) + " is negative");
                KrnSetThreadCount(n);
            }
            return KrnGetThreadCount();
        },
        py::arg("count") = py::none(), "The library's thread setting (0: one per core), after setting it when given.");
    m.def("outstanding", &outstanding, "The library's counts of live blocks, bitmaps, engines, handles and globals.");
}
