# Sourced by the test wrappers: a test owns its world. qv_private_home DIR
# points HOME and every XDG folder into DIR; qv_forget_session drops what a
# developer's own desktop session would leak into a test (its bus, display,
# session manager, desktop name, keyring); qv_forget_desktop also its look
# (input method, scaling, theme), which a test that wants one sets itself.
qv_private_home() {
  mkdir -p "$1/home" "$1/runtime"
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_RUNTIME_DIR="$1/runtime"
  export XDG_DATA_HOME="$1/home/.local/share" XDG_CONFIG_HOME="$1/home/.config"
  export XDG_CACHE_HOME="$1/home/.cache" XDG_STATE_HOME="$1/home/.local/state"
}
qv_forget_session() {
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER \
    XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_TYPE XDG_SESSION_ID XDG_SEAT XDG_VTNR \
    XDG_DATA_DIRS XDG_CONFIG_DIRS DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION \
    KDE_SESSION_VERSION SSH_AUTH_SOCK GNOME_KEYRING_CONTROL
}
qv_forget_desktop() {
  qv_forget_session
  unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI QT_IM_MODULE \
    QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON GTK_IM_MODULE XMODIFIERS GDK_SCALE \
    GDK_DPI_SCALE GTK_THEME NO_AT_BRIDGE
}
