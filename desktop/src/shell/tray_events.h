// What a tray host can report about the icon, and which of it brings the window forward.
#pragma once

namespace kestrune_desktop::shell {

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
    TrayEventKind kind;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

// Only the release of the left button on the icon brings the window forward.
inline bool tray_event_shows_window(const TrayEvent& event)
{
    return event.kind == TrayEventKind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up;
}

}  // namespace kestrune_desktop::shell
