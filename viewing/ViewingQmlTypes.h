#pragma once
// The viewing layer's QML types, for the application to register with its
// engine (once, before loading any QML):
//
//   "PX.Environment" 1.0  RenderEnvironment    singleton, RenderEnvironment::instance()
//   "VELK.Video" 1.0      VideoViewSource      uncreatable ("register for VideoViewManager")
//   "VELK.Video" 1.0      VideoViewManager     singleton, the application's object
//   "PX.Managers" 1.0     VideoWindowsManager  singleton, the application's object
//
// and the meta types the viewers send between threads ("VideoDataPacket",
// "VideoFrameRef", "VideoDecoderController::DecoderType", "VideoViewSource*").
// The C++ VideoOutput is deliberately no QML type: in QML that name is
// QtMultimedia's element, which shows a VideoViewSource.
class VideoViewManager;
class VideoWindowsManager;

// VideoViewSource as an uncreatable type of the module uri.
void registerVideoViewSourceType(const char *uri, int major, int minor);

// Everything above. The managers stay owned by the caller and must outlive
// the engines that use them; every engine gets the same two objects.
void registerViewingQmlTypes(VideoViewManager *viewManager, VideoWindowsManager *windowsManager);
