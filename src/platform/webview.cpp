#include "platform/webview.hpp"

namespace orvo::platform {

std::string_view permission_kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Notification:
      return "notification";
    case PermissionKind::Geolocation:
      return "geolocation";
    case PermissionKind::Camera:
      return "camera";
    case PermissionKind::Microphone:
      return "microphone";
    case PermissionKind::CameraAndMicrophone:
      return "camera and microphone";
    case PermissionKind::ScreenCapture:
      return "screen capture";
    case PermissionKind::MediaDevices:
      return "media devices";
    case PermissionKind::PointerLock:
      return "pointer lock";
    case PermissionKind::Clipboard:
      return "clipboard";
    case PermissionKind::MediaKeySystem:
      return "media key system";
    case PermissionKind::MediaPlugins:
      return "media plugins";
    case PermissionKind::StorageAccess:
      return "storage access";
    case PermissionKind::Other:
      break;
  }
  return "other";
}

}  // namespace orvo::platform
