// Bitmap lifecycle: pixel storages, descriptors that refer to them, palettes,
// regions, and the services the display and utilities libraries reach.
#include <algorithm>
#include <cstring>

#include "core_internal.h"

namespace qx::core {

namespace {

// Keeps pixel data in registered Storage objects and lets caller-held BitmapDescriptors refer to
// them by id, so a descriptor never owns memory directly. Creating or copying goes through
// create_storage(), which sizes, allocates and registers, and then describe(), which writes the id
// and geometry into the descriptor. Later calls resolve the descriptor through storage_of(), which
// rejects it when its geometry no longer matches the storage. Palette and region live in the
// storage and are shared by descriptors with the same id, while orientation and colour order
// belong to the descriptor. Code that replaces pixels, palette or region calls revise()
// afterwards.
bool valid_memory_kind(int32_t kind) { return kind == 0 || kind == MEMORY_DEFAULT || kind == MEMORY_ALTERNATE; }

}  // namespace

// Spreads the entries evenly from black to white in integer arithmetic: 4 entries give 0, 85, 170
// and 255, and 16 entries step by 17.
std::vector<COLORREF> gray_ramp(int32_t entries) {
    std::vector<COLORREF> ramp(static_cast<size_t>(entries));
    for (int32_t i = 0; i < entries; ++i) {
        // A single entry becomes black; without the test it would divide by zero.
        const uint32_t v = entries > 1 ? static_cast<uint32_t>(i * 255 / (entries - 1)) : 0;
        ramp[static_cast<size_t>(i)] = pixel::rgb(v, v, v);
    }
    return ramp;
}

// Returns 1 for gray running dark to light, 2 for light to dark and 0 for anything else. Depths of
// 12 and 16 bits are decided without the palette, so callers may pass an empty one for them.
int32_t gray_kind_of(int32_t bits, int32_t colorOrder, const std::vector<COLORREF>& palette) {
    if (bits == 12) return 1;
    if (bits == 16) return colorOrder == COLOR_ORDER_GRAY ? 1 : 0;
    if (bits != 1 && bits != 4 && bits != 8) return 0;
    if (palette.empty()) return 0;
    for (COLORREF c : palette)
        if (pixel::red_of(c) != pixel::green_of(c) || pixel::green_of(c) != pixel::blue_of(c)) return 0;
    // Equal neighbours break neither direction, so a ramp with repeated grays still counts as
    // ordered.
    bool ascending = true, descending = true;
    for (size_t i = 1; i < palette.size(); ++i) {
        const int a = pixel::red_of(palette[i - 1]), b = pixel::red_of(palette[i]);
        if (b < a) ascending = false;
        if (b > a) descending = false;
    }
    // A palette of one repeated gray passes both direction tests; comparing its ends makes it 0
    // instead of an arbitrary direction.
    const int first = pixel::red_of(palette.front()), last = pixel::red_of(palette.back());
    if (ascending && last > first) return 1;
    if (descending && last < first) return 2;
    return 0;
}

pixel::Layout layout_of(const BitmapDescriptor* bitmap) {
    return pixel::layout_of(bitmap->BitsPerPixel, bitmap->ColorOrder);
}

// Resolves a descriptor to its storage, or null when it is null, has no pixel data, or carries an
// id that is not a registered storage. The returned pointer shares ownership, so the storage
// outlives a concurrent removal from the registry for as long as the caller holds it.
std::shared_ptr<Storage> storage_of(const BitmapDescriptor* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return nullptr;
    auto storage = registry_get<Storage>(bitmap->CoreStorageId, ObjectType::Storage);
    if (!storage) return nullptr;
    // The descriptor's fields are open to the caller, and row arithmetic relies on them. A
    // descriptor whose geometry was edited, or whose storage was reshaped through another
    // descriptor, is refused here until describe() updates it.
    if (storage->width != bitmap->Width || storage->height != bitmap->Height || storage->bits != bitmap->BitsPerPixel ||
        storage->bytes_per_line != bitmap->BytesPerLine)
        return nullptr;
    return storage;
}

// Turns the same lookup into a result code that tells a missing bitmap from a bad one. StructSize
// is tested before the flags, since the fields mean nothing in a structure of another size. `out`
// may be null and is written only on success.
int32_t check_bitmap(const BitmapDescriptor* bitmap, std::shared_ptr<Storage>* out) {
    if (!bitmap) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & BITMAP_ALLOCATED)) return FX_ERR_NO_BITMAP;
    auto storage = storage_of(bitmap);
    if (!storage) return KRN_ERR_BAD_STORAGE;
    if (out) *out = std::move(storage);
    return FX_SUCCESS;
}

// Builds and registers a storage; the id and pointer are valid only when `result` is FX_SUCCESS.
// The palette starts as a gray ramp and there is no region, so callers add their own afterwards.
NewStorage create_storage(int32_t width, int32_t height, int32_t bits, int32_t memoryKind) {
    NewStorage made;
    const int64_t bpl = pixel::bytes_per_line(width, bits);
    // This must precede the division by height in the next test.
    if (width < 1 || height < 1 || bpl < 0) {
        made.result = FX_ERR_INVALID_PARAMETER;
        return made;
    }
    // Dividing the limit by the height avoids forming a product that might overflow. It also
    // guarantees that the row length fits the 32-bit field it is stored in.
    if (bpl > INT32_MAX || bpl > max_pixel_bytes() / height) {
        made.result = FX_ERR_NO_MEMORY;
        return made;
    }
    if (!tick_allocation()) {
        made.result = FX_ERR_NO_MEMORY;
        return made;
    }
    auto storage = std::make_shared<Storage>();
    storage->pixels = PixelBuffer::allocate(bpl * height, false);
    if (storage->pixels.empty()) {
        made.result = FX_ERR_NO_MEMORY;
        return made;
    }
    storage->width = width;
    storage->height = height;
    storage->bits = bits;
    storage->bytes_per_line = static_cast<int32_t>(bpl);
    // Kind 0 is accepted from callers but not stored: it becomes MEMORY_DEFAULT.
    storage->memory_kind = memoryKind == MEMORY_ALTERNATE ? MEMORY_ALTERNATE : MEMORY_DEFAULT;
    const int32_t entries = pixel::palette_entries(pixel::layout_of(bits, COLOR_ORDER_BGR).format);
    if (entries > 0) storage->palette = gray_ramp(entries);
    // Registration is the last step that can fail. On failure the local pointer is the sole owner,
    // so the pixels are freed on return.
    made.id = registry_add_ticked(storage, Kind::Bitmap);
    if (made.id == 0) {
        made.result = FX_ERR_NO_MEMORY;
        return made;
    }
    made.storage = std::move(storage);
    return made;
}

// Takes the storage out of the registry, so descriptors with this id stop resolving. The memory
// itself goes when the last shared pointer is dropped, which may be later if a lease still holds
// one.
void release_storage(uint32_t id) {
    std::shared_ptr<Object> object = registry_remove(id);
    if (object && object->type() == ObjectType::Storage) static_cast<Storage&>(*object).revise();
}

// Points a descriptor at a storage. Orientation, ColorOrder and StructSize are left alone, so the
// caller sets them or copies them from the source descriptor.
void describe(BitmapDescriptor* bitmap, uint32_t id, const Storage& storage) {
    bitmap->CoreStorageId = id;
    bitmap->Width = storage.width;
    bitmap->Height = storage.height;
    bitmap->BitsPerPixel = storage.bits;
    bitmap->BytesPerLine = storage.bytes_per_line;
    // Both kind flags are cleared first because a freed descriptor keeps its old one; allocating
    // it again with the other kind would otherwise leave both set.
    bitmap->Flags &= ~(BITMAP_MEMORY_DEFAULT | BITMAP_ALTERNATE_STORAGE);
    bitmap->Flags |= BITMAP_ALLOCATED |
                     (storage.memory_kind == MEMORY_ALTERNATE ? BITMAP_ALTERNATE_STORAGE : BITMAP_MEMORY_DEFAULT);
}

// Prepares a replacement for the held block of a quarter turn, sized for the new geometry. False
// means the allocation failed; true with an empty `out` means the storage held no such block.
bool renew_way_back(const Storage& storage, int32_t width, int32_t height, int32_t bits, PixelBuffer* out) {
    *out = PixelBuffer();
    if (storage.way_back.empty()) return true;
    // The turn back transposes: rows of `height` pixels, `width` of them.
    *out = PixelBuffer::allocate(pixel::bytes_per_line(height, bits) * width);
    // For a new size of 300 by 200 the block has 300 rows of 200 pixels each.
    return !out->empty();
}

// Swaps in new pixels and geometry, keeping palette and region. Descriptors are not touched: after
// a change of geometry they fail storage_of() until the caller runs describe() on them.
void replace_pixels(Storage& storage, PixelBuffer pixels, int32_t width, int32_t height, int32_t bits,
                    int32_t bytesPerLine) {
    storage.pixels = std::move(pixels);
    // The held block belongs to the old pixels, so it must not survive them. A caller that still
    // needs one gets it from renew_way_back() and installs it after this call.
    storage.way_back = PixelBuffer();
    storage.width = width;
    storage.height = height;
    storage.bits = bits;
    storage.bytes_per_line = bytesPerLine;
    storage.revise();
}

// ---- services for the display and utilities libraries ------------------------

bool storage_lease(const BitmapDescriptor* bitmap, StorageView* view, StorageLease* lease) {
    auto storage = storage_of(bitmap);
    if (!storage || !view || !lease) return false;
    // The revision is read before the pointers and sizes, so a revision made while they are being
    // collected differs from `seen`.
    lease->seen = storage->revision.load(std::memory_order_acquire);
    lease->revision = &storage->revision;
    lease->id = bitmap->CoreStorageId;
    lease->region = storage->region;
    view->pixels = storage->pixels.data();
    view->bytes_per_line = storage->bytes_per_line;
    view->width = storage->width;
    view->height = storage->height;
    view->bits_per_pixel = storage->bits;
    view->color_order = bitmap->ColorOrder;
    view->palette = storage->palette.empty() ? nullptr : storage->palette.data();
    view->palette_size = static_cast<int32_t>(storage->palette.size());
    // -1 means not computed, as distinct from 0, which means not gray.
    view->gray_kind = -1;
    // The view holds raw pointers into the storage; this shared pointer keeps them valid, so the
    // lease must outlive the view.
    lease->keep = std::move(storage);
    return true;
}

// Fills a view without taking ownership: its pointers last only while something else, such as the
// registry, keeps the storage alive and its pixels and palette are not replaced. The gray kind is
// optional because finding it walks the palette.
bool storage_view(const BitmapDescriptor* bitmap, StorageView* view, bool withGrayKind) {
    auto storage = storage_of(bitmap);
    if (!storage || !view) return false;
    view->pixels = storage->pixels.data();
    view->bytes_per_line = storage->bytes_per_line;
    view->width = storage->width;
    view->height = storage->height;
    view->bits_per_pixel = storage->bits;
    view->color_order = bitmap->ColorOrder;
    view->palette = storage->palette.empty() ? nullptr : storage->palette.data();
    view->palette_size = static_cast<int32_t>(storage->palette.size());
    view->gray_kind = withGrayKind ? gray_kind_of(storage->bits, bitmap->ColorOrder, storage->palette) : -1;
    return true;
}

int32_t nearest_palette_index(const BitmapDescriptor* bitmap, COLORREF colour) {
    auto storage = storage_of(bitmap);
    // 0 is also a real index, so a caller that must tell the cases apart has to check for a
    // palette itself.
    if (!storage || storage->palette.empty()) return 0;
    pixel::NearestColour nearest(storage->palette.data(), static_cast<int32_t>(storage->palette.size()));
    return nearest(pixel::red_of(colour), pixel::green_of(colour), pixel::blue_of(colour));
}

// The result stays valid and unchanged after the bitmap gets another region, because setting one
// replaces the pointer and does not edit the shared object.
std::shared_ptr<const region::Region> bitmap_region(const BitmapDescriptor* bitmap) {
    auto storage = storage_of(bitmap);
    return storage ? storage->region : nullptr;
}

bool set_bitmap_region(const BitmapDescriptor* bitmap, region::Region region) {
    auto storage = storage_of(bitmap);
    if (!storage) return false;
    try {
        // A stored region lies within the bitmap, so readers need not clip it again.
        region::Region clipped = region.intersect(region::Region::rect(0, 0, storage->width, storage->height));
        // A region entirely outside the bitmap ends up as no region at all, not as an empty one.
        if (clipped.empty()) storage->region.reset();
        else storage->region = std::make_shared<const region::Region>(std::move(clipped));
        storage->revise();
        return true;
    } catch (...) {
        // Clipping and allocation come before the assignment, so running out of memory there
        // leaves the earlier region in place.
        return false;
    }
}

bool clear_bitmap_region(const BitmapDescriptor* bitmap) {
    auto storage = storage_of(bitmap);
    if (!storage) return false;
    storage->region.reset();
    storage->revise();
    return true;
}

}  // namespace qx::core

using namespace qx;
using namespace qx::core;

// Sets up a descriptor without pixel data; KrnAllocBitmapData() can add that later. Zero sizes and
// a depth of 0 are accepted here, though create_storage() refuses zero sizes.
QX_API int32_t KrnInitBitmap(BitmapDescriptor* bitmap, int32_t structSize, int32_t width, int32_t height,
                             int32_t bitsPerPixel) {
    if (!bitmap) return FX_ERR_NULL_ARGUMENT;
    if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (width < 0 || height < 0 || (bitsPerPixel != 0 && !pixel::valid_bits(bitsPerPixel)))
        return FX_ERR_INVALID_PARAMETER;
    const int64_t bpl = bitsPerPixel == 0 ? 0 : pixel::bytes_per_line(width, bitsPerPixel);
    if (bpl > INT32_MAX) return FX_ERR_INVALID_PARAMETER;
    // Runs after the checks, so a rejected call leaves the descriptor as it was. It also wipes the
    // storage id without releasing anything, so a bitmap that has pixel data must be freed first.
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->StructSize = QX_BITMAP_STRUCT_SIZE;
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->BytesPerLine = static_cast<int32_t>(bpl);
    bitmap->Orientation = ORIENTATION_TOP_LEFT;
    bitmap->ColorOrder = bitsPerPixel == 12 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR;
    bitmap->FirstSignificantBit = -1;
    bitmap->LastSignificantBit = -1;
    return FX_SUCCESS;
}

QX_API int32_t KrnCreateBitmap(BitmapDescriptor* bitmap, int32_t structSize, int32_t memoryKind, int32_t width,
                               int32_t height, int32_t bitsPerPixel, int32_t colorOrder, const COLORREF* palette,
                               int32_t orientation, const void* pixels, int64_t pixelBytes) {
    return guarded([&]() -> int32_t {
        if (!bitmap) return FX_ERR_NULL_ARGUMENT;
        if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        if (!valid_memory_kind(memoryKind)) return FX_ERR_INVALID_PARAMETER;
        // A depth of 0 asks for 8-bit gray and overrides the caller's colour order further down.
        const bool defaultGray = bitsPerPixel == 0;
        const int32_t bits = defaultGray ? 8 : bitsPerPixel;
        if (!pixel::valid_bits(bits) || colorOrder < 0 || colorOrder > 2 || pixelBytes < 0)
            return FX_ERR_INVALID_PARAMETER;
        // The orientation proper is in the low byte. When it is 0 the default is merged in and the
        // higher bits are kept.
        if ((orientation & 0xFF) == 0) orientation |= ORIENTATION_TOP_LEFT;
        if (!orientation_value(orientation)) return FX_ERR_INVALID_PARAMETER;
        NewStorage made = create_storage(width, height, bits, memoryKind);
        if (made.result != FX_SUCCESS) return made.result;
        Storage& s = *made.storage;
        // The caller's palette must hold as many entries as the storage's own; its length is not
        // passed. Without one the gray ramp stays, and for depths without a palette it is ignored.
        if (palette && !s.palette.empty()) std::copy(palette, palette + s.palette.size(), s.palette.begin());
        // Copies the smaller of the two sizes, so a short input fills just the first rows and a
        // long one is cut off. The input must already use the storage's row length, padding
        // included.
        if (pixels && pixelBytes > 0)
            std::memcpy(s.pixels.data(), pixels, static_cast<size_t>(std::min<int64_t>(pixelBytes, s.pixels.size())));
        // The descriptor is written only once everything has succeeded, so a failure leaves it
        // untouched.
        std::memset(bitmap, 0, sizeof *bitmap);
        bitmap->StructSize = QX_BITMAP_STRUCT_SIZE;
        describe(bitmap, made.id, s);
        bitmap->Orientation = orientation;
        bitmap->ColorOrder = (defaultGray || bits == 12) ? COLOR_ORDER_GRAY : colorOrder;
        bitmap->FirstSignificantBit = -1;
        bitmap->LastSignificantBit = -1;
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnAllocBitmapData(BitmapDescriptor* bitmap, int32_t memoryKind) {
    return guarded([&]() -> int32_t {
        if (!bitmap) return FX_ERR_NULL_ARGUMENT;
        if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        if (!valid_memory_kind(memoryKind)) return FX_ERR_INVALID_PARAMETER;
        // A set allocation flag alone does not block the call: a descriptor whose storage no
        // longer resolves may be given a new one.
        if (storage_of(bitmap)) return FX_ERR_INVALID_PARAMETER;  // it has pixel data already
        if ((bitmap->Orientation & 0xFF) == 0) bitmap->Orientation |= ORIENTATION_TOP_LEFT;
        if (!orientation_value(bitmap->Orientation)) return FX_ERR_INVALID_PARAMETER;
        NewStorage made = create_storage(bitmap->Width, bitmap->Height, bitmap->BitsPerPixel, memoryKind);
        if (made.result != FX_SUCCESS) return made.result;
        // BytesPerLine is recomputed here, so a wrong value left in the descriptor does no harm.
        describe(bitmap, made.id, *made.storage);
        return FX_SUCCESS;
    });
}

namespace {

// A new storage holding a copy of `source`'s pixels, palette and region.
NewStorage duplicate_storage(const Storage& source) {
    NewStorage made = create_storage(source.width, source.height, source.bits, source.memory_kind);
    if (made.result != FX_SUCCESS) return made;
    // Both buffers have the same size because they were made from the same width, height and
    // depth.
    std::memcpy(made.storage->pixels.data(), source.pixels.data(), static_cast<size_t>(source.pixels.size()));
    made.storage->palette = source.palette;
    made.storage->region = source.region;  // regions are immutable values: sharing is a copy
    return made;
}

}  // namespace

namespace qx::core {
// Used by the orientation and conversion code for their duplicates.
NewStorage duplicate_of(const Storage& source) { return duplicate_storage(source); }
}  // namespace qx::core

QX_API int32_t KrnCopyBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t structSize) {
    return guarded([&]() -> int32_t {
        if (!destination) return FX_ERR_NULL_ARGUMENT;
        if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        std::shared_ptr<Storage> storage;
        const int32_t check = check_bitmap(source, &storage);
        if (check != FX_SUCCESS) return check;
        // Writing the copy over its own source would lose the source's storage id.
        if (destination == source) return FX_ERR_INVALID_PARAMETER;
        NewStorage made = duplicate_storage(*storage);
        if (made.result != FX_SUCCESS) return made.result;
        // The whole descriptor is copied first and then pointed at the new storage. In the other
        // order the source's id would overwrite the new one and both descriptors would share
        // pixels.
        std::memcpy(destination, source, sizeof *destination);
        describe(destination, made.id, *made.storage);
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnCopyBitmapRect(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t structSize,
                                 int32_t left, int32_t top, int32_t width, int32_t height) {
    return guarded([&]() -> int32_t {
        if (!destination) return FX_ERR_NULL_ARGUMENT;
        if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        std::shared_ptr<Storage> storage;
        const int32_t check = check_bitmap(source, &storage);
        if (check != FX_SUCCESS) return check;
        if (destination == source) return FX_ERR_INVALID_PARAMETER;
        // The sums are 64-bit because left and width may each be near the 32-bit limit, where a
        // 32-bit sum would overflow and could pass the test.
        if (left < 0 || top < 0 || width < 1 || height < 1 || int64_t{left} + width > storage->width ||
            int64_t{top} + height > storage->height)
            return FX_ERR_INVALID_PARAMETER;
        NewStorage made = create_storage(width, height, storage->bits, storage->memory_kind);
        if (made.result != FX_SUCCESS) return made.result;
        Storage& s = *made.storage;
        s.palette = storage->palette;
        const int32_t bits = storage->bits;
        const pixel::Layout layout = pixel::layout_of(bits, source->ColorOrder);
        // From 8 bits up a pixel starts on a byte boundary, so rows can be copied as blocks.
        if (bits >= 8) {
            const size_t bpp = static_cast<size_t>(pixel::bytes_per_pixel(bits));
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(s.row(y), storage->row(top + y) + bpp * static_cast<size_t>(left), bpp * width);
        } else {
            // Packed rows: move the indices one by one to their new bit positions.
            const int32_t perByte = 8 / bits;
            const uint32_t mask = (1u << bits) - 1;
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* in = storage->row(top + y);
                uint8_t* out = s.row(y);
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t v = pixel::stored_index(layout, in, left + x);
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4
                    // and x = 1 by 0; at 1 bit, x = 10 lands in byte 1 with a shift of 5.
                    const int shift = bits * (perByte - 1 - x % perByte);
                    // Clears the pixel's own bits before setting them, so its neighbours in the
                    // byte are preserved.
                    out[x / perByte] = static_cast<uint8_t>((out[x / perByte] & ~(mask << shift)) | (v << shift));
                }
            }
        }
        if (storage->region) {
            // The region is cut to the rectangle and moved to the new origin. Copying 50 by 50
            // from (10, 20) turns a region of (5, 5)-(30, 40) into (10, 20)-(30, 40), then (0,
            // 0)-(20, 20).
            region::Region part = storage->region->intersect(region::Region::rect(left, top, left + width, top + height))
                                      .offset(-left, -top);
            if (!part.empty()) s.region = std::make_shared<const region::Region>(std::move(part));
        }
        std::memcpy(destination, source, sizeof *destination);
        describe(destination, made.id, s);
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnFreeBitmap(BitmapDescriptor* bitmap) {
    if (!bitmap) return FX_ERR_NULL_ARGUMENT;
    // Freeing a descriptor without pixel data succeeds, so a second call on the same one is
    // harmless.
    if (!(bitmap->Flags & BITMAP_ALLOCATED)) return FX_SUCCESS;
    auto storage = storage_of(bitmap);
    if (!storage) return KRN_ERR_BAD_STORAGE;
    // A listed storage belongs to its list: the descriptor merely lets go of it.
    if (!storage->listed) release_storage(bitmap->CoreStorageId);
    // Size, depth and orientation stay, so KrnAllocBitmapData() can give the same descriptor new
    // pixels.
    bitmap->Flags &= ~BITMAP_ALLOCATED;
    bitmap->CoreStorageId = 0;
    return FX_SUCCESS;
}

QX_API int32_t KrnCopyPalette(BitmapDescriptor* destination, const BitmapDescriptor* source) {
    return guarded([&]() -> int32_t {
        std::shared_ptr<Storage> to, from;
        int32_t check = check_bitmap(destination, &to);
        if (check != FX_SUCCESS) return check;
        check = check_bitmap(source, &from);
        if (check != FX_SUCCESS) return check;
        if (to->palette.empty()) return FX_SUCCESS;  // nothing to receive it
        // The destination keeps its own palette size. With 16 source entries and 256 here, entries
        // 0 to 15 come from the source and the rest keep their ramp values; surplus source entries
        // are dropped.
        std::vector<COLORREF> palette = gray_ramp(static_cast<int32_t>(to->palette.size()));
        std::copy_n(from->palette.begin(), std::min(from->palette.size(), palette.size()), palette.begin());
        // A source without a palette leaves the destination's as it was, not reset to the ramp.
        if (from->palette.empty()) return FX_SUCCESS;
        to->palette = std::move(palette);
        to->revise();
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnGetPalette(const BitmapDescriptor* bitmap, int32_t colorOrder, COLORREF* buffer, int32_t* count) {
    std::shared_ptr<Storage> storage;
    const int32_t check = check_bitmap(bitmap, &storage);
    if (check != FX_SUCCESS) return check;
    if (!buffer || !count) return FX_ERR_NULL_ARGUMENT;
    if (colorOrder < 0 || colorOrder > 2) return FX_ERR_INVALID_PARAMETER;
    // The caller's buffer needs room for up to 256 entries; its size is not passed. A bitmap
    // without a palette succeeds with a count of 0.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(storage->palette.size(), 256));
    for (int32_t i = 0; i < n; ++i) {
        const COLORREF c = storage->palette[static_cast<size_t>(i)];
        const uint8_t r = pixel::red_of(c), g = pixel::green_of(c), b = pixel::blue_of(c);
        // Palettes are stored in COLORREF order, so RGB passes through and BGR swaps the ends: red
        // 10, green 20, blue 30 comes out with red 30 and blue 10. The remaining order gives the
        // gray equivalent. The bitmap's own ColorOrder plays no part.
        if (colorOrder == COLOR_ORDER_RGB) buffer[i] = c;
        else if (colorOrder == COLOR_ORDER_BGR) buffer[i] = pixel::rgb(b, g, r);
        else {
            const uint8_t v = pixel::gray_of<uint8_t>(r, g, b);
            buffer[i] = pixel::rgb(v, v, v);
        }
    }
    *count = n;
    return FX_SUCCESS;
}

// Checks that the descriptor is usable and changes nothing; the unnamed parameters are ignored.
QX_API int32_t KrnPrepareBitmap(void*, BitmapDescriptor* bitmap, int32_t structSize, int32_t) {
    if (!bitmap) return FX_ERR_NULL_ARGUMENT;
    if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    return check_bitmap(bitmap, nullptr);
}

// Counts changes reported by clients. This is separate from the revision, which is not advanced
// here, and a descriptor that does not resolve is ignored.
QX_API void KrnBitmapChanged(BitmapDescriptor* bitmap) {
    auto storage = storage_of(bitmap);
    if (storage) storage->changed.fetch_add(1);
}

// 0 means either no reported change or a descriptor that does not resolve.
QX_API int32_t KrnBitmapChangedCount(const BitmapDescriptor* bitmap) {
    auto storage = storage_of(bitmap);
    return storage ? storage->changed.load() : 0;
}

// Compares storage ids without a registry lookup or a geometry check, so two descriptors count as
// the same even if their orientation or colour order differs.
QX_API int32_t KrnIsSameBitmap(const BitmapDescriptor* a, const BitmapDescriptor* b) {
    if (a == nullptr || b == nullptr) return 0;
    if ((a->Flags & BITMAP_ALLOCATED) == 0 || (b->Flags & BITMAP_ALLOCATED) == 0) return 0;
    return a->CoreStorageId != 0 && a->CoreStorageId == b->CoreStorageId ? 1 : 0;
}

QX_API int32_t KrnGrayKind(const BitmapDescriptor* bitmap) {
    if (!bitmap) return 0;
    // These depths are answered from the descriptor alone, so the call works before pixel data is
    // allocated. Palette depths need the storage and give 0 without it.
    if (bitmap->BitsPerPixel == 12 || bitmap->BitsPerPixel == 16)
        return gray_kind_of(bitmap->BitsPerPixel, bitmap->ColorOrder, {});
    auto storage = storage_of(bitmap);
    return storage ? gray_kind_of(storage->bits, bitmap->ColorOrder, storage->palette) : 0;
}
