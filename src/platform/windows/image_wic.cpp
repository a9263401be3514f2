// PNG decoding through the system's imaging component, WIC (the Windows
// build: there is no mingw build of libpng). decode_png has checked the bytes
// and the header's size before this runs; WIC then decodes from memory and a
// format converter gives straight 8-bit RGBA.

#include <windows.h>
// windows.h first: wincodec.h builds on its COM types.
#include <wincodec.h>

#include <string>
#include <utility>

#include "platform/os/windows/error_text.hpp"
#include "platform/png_decoder.hpp"

namespace orvo::platform {
namespace {

// An owned COM interface pointer, released when dropped.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  T** put() { return &pointer_; }
  void** put_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  T* pointer_ = nullptr;
};

// COM on the calling thread for the length of one decode. A thread already
// in a single-threaded apartment keeps it: WIC's objects work in both.
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

Err failure(const char* what, HRESULT result) {
  return Err{std::string(what) +
             os::windows::windows_error_text(static_cast<std::uint32_t>(result))};
}

}  // namespace

Result<Image> decode_checked_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height) {
  const ComScope com;
  if (FAILED(com.result())) return failure("the imaging component is unavailable: ", com.result());
  Com<IWICImagingFactory> factory;
  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.put_void());
  if (FAILED(result)) return failure("the imaging component is unavailable: ", result);

  Com<IWICStream> stream;
  if (result = factory->CreateStream(stream.put()); FAILED(result)) {
    return failure("the image could not be read: ", result);
  }
  // The decoder only reads: the cast is what the call's signature asks for.
  result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size()));
  if (FAILED(result)) return failure("the image could not be read: ", result);

  // The PNG decoder itself, not whichever decoder the bytes look like.
  Com<IWICBitmapDecoder> decoder;
  result = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put());
  if (FAILED(result)) return failure("the imaging component is unavailable: ", result);
  result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  if (FAILED(result)) return failure("the image is damaged: ", result);
  Com<IWICBitmapFrameDecode> frame;
  if (result = decoder->GetFrame(0, frame.put()); FAILED(result)) {
    return failure("the image is damaged: ", result);
  }
  UINT frame_width = 0;
  UINT frame_height = 0;
  if (result = frame->GetSize(&frame_width, &frame_height); FAILED(result)) {
    return failure("the image is damaged: ", result);
  }
  // The size checked before is what the buffer below is sized by.
  if (frame_width != width || frame_height != height) {
    return Err{"the image is damaged: its header reads otherwise on a second look"};
  }

  Com<IWICFormatConverter> converter;
  if (result = factory->CreateFormatConverter(converter.put()); FAILED(result)) {
    return failure("the imaging component is unavailable: ", result);
  }
  result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(result)) return failure("the image could not be converted to RGBA: ", result);

  Image out;
  out.width = width;
  out.height = height;
  // Within the budget: at most 64 MiB, so the sizes fit a UINT.
  const UINT stride = width * 4;
  out.rgba.resize(std::size_t{stride} * height);
  result =
      converter->CopyPixels(nullptr, stride, static_cast<UINT>(out.rgba.size()), out.rgba.data());
  if (FAILED(result)) return failure("the image is damaged: ", result);
  return out;
}

}  // namespace orvo::platform
