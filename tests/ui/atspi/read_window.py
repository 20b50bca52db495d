"""What a screen reader reads of the player, through AT-SPI as Orca reads it.

Run by run-with-screen-reader-bus with the player on two files: long.mp3 (12 s, no tags) and
tagged.ogg ("Canción de prueba" by "Orvella Ensemble"). Keys are typed through the accessibility
registry (XTest), as a person types them, after Tab moved the keyboard to the control.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

player_pid = int(sys.argv[1])
failures = []
events = []

TAB, RETURN, KP_ENTER, SPACE, RIGHT, LEFT, DOWN, ESCAPE = 0xFF09, 0xFF0D, 0xFF8D, 0x20, 0xFF53, 0xFF51, 0xFF54, 0xFF1B


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    else:
        print("ok: " + what, flush=True)
    return condition


def pump(seconds, until=None):
    """Turns the event loop for up to `seconds`, or until `until()` holds; returns whether it did."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if until is not None and until():
            return True
        time.sleep(0.02)
    return until() if until is not None else True


def record(event):
    try:
        source = event.source
        events.append((event.type, source.getRoleName(), source.name, event.detail1,
                       source.description))
    except Exception:  # the object went away meanwhile
        pass


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == player_pid:
                return app
        except Exception:
            pass
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(app, name, role=None):
    for node in walk(app):
        if node.name == name and (role is None or node.getRoleName() == role):
            return node
    return None


def states(node):
    return set(node.getState().getStates())


def value(node):
    v = node.queryValue()
    return v.currentValue, v.minimumValue, v.maximumValue


def key(sym):
    pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)
    pump(0.15)


def tab_to(app, name, role):
    """Presses Tab until the control is focused, as a person does; False after 40 presses."""
    target = find(app, name, role)
    for _ in range(40):
        if target is not None and pyatspi.STATE_FOCUSED in states(target):
            return target
        key(TAB)
        pump(0.3, lambda: pyatspi.STATE_FOCUSED in states(target))
    return None


def announcements():
    return [e[2] for e in events if e[0].startswith("object:state-changed:showing") and e[1] == "notification"
            and e[3] == 1]


def value_events(name):
    return [e for e in events if e[0].startswith("object:property-change:accessible-value") and e[2] == name]


if not pump(20, lambda: application() is not None):
    print("FAIL: the player never appeared on the accessibility bus", flush=True)
    sys.exit(1)
app = application()
for kind in ("object:state-changed:showing", "object:state-changed:checked", "object:property-change:accessible-value",
             "object:state-changed:focused"):
    pyatspi.Registry.registerEventListener(record, kind)

# The window is filled once its files are read: two rows, the first loaded.
pump(20, lambda: len([n for n in walk(app) if n.getRoleName() == "list item"]) == 2)

# Names, roles, states and values as a screen reader reads them.
shuffle = find(app, "Reproducción aleatoria")
repeat = find(app, "Repetir canción")
check(shuffle is not None and shuffle.getRoleName() == "check box", "shuffle reads as a button with a state")
check(repeat is not None and repeat.getRoleName() == "check box", "repeat reads as a button with a state")
check(pyatspi.STATE_CHECKED not in states(shuffle) and pyatspi.STATE_CHECKED not in states(repeat),
      "shuffle and repeat read as off")
# The first file plays as it opens.
check(pump(10, lambda: find(app, "Pausar", "push button") is not None), "the first file plays at once")
for name in ("Canción anterior", "Pausar", "Canción siguiente", "Añadir música", "Más opciones"):
    node = find(app, name, "push button")
    check(node is not None and pyatspi.STATE_FOCUSABLE in states(node), "%s is a push button" % name)
position = find(app, "Posición", "slider")
volume = find(app, "Volumen", "slider")
check(position is not None and pump(5, lambda: position.description.endswith(" de 0:12")),
      "the position reads as a time of the track's 0:12 (%r)" % (position.description if position else None))
check(position is not None and value(position)[1] == 0.0 and abs(value(position)[2] - 12.04) < 0.05,
      "the position's value is in seconds (%r)" % (value(position),))
check(volume is not None and volume.description == "75 %" and value(volume)[0] == 75.0
      and value(volume)[2] == 100.0, "the volume reads as '75 %%', 75 of 100 (%r, %r)" %
      (volume.description, value(volume)))


def rows():
    return [n.name for n in walk(app) if n.getRoleName() == "list item"]


check(pump(3, lambda: rows() == ["long, Artista desconocido, 0:12, reproduciendo",
                                 "Canción de prueba, Orvella Ensemble, 0:01"]),
      "the playing row reads as playing (%r)" % rows())
# Playback moves the position four times a second; a screen reader hears none of it.
pump(2.5)
check(value_events("Posición") == [], "playback ticks are not told (%d)" % len(value_events("Posición")))

# Return and Enter press the focused control, each time; Space stays play/pause.
events.clear()
shuffle = tab_to(app, "Reproducción aleatoria", "check box")
if check(shuffle is not None, "Tab reaches shuffle"):
    key(RETURN)
    check(pump(3, lambda: pyatspi.STATE_CHECKED in states(shuffle)), "Return turns shuffle on, and it reads as on")
    key(KP_ENTER)
    check(pump(3, lambda: pyatspi.STATE_CHECKED not in states(shuffle)), "Enter turns it off again")
    key(RETURN)
    check(pump(3, lambda: pyatspi.STATE_CHECKED in states(shuffle)), "Return turns it on a second time")
    key(RETURN)
    check(pump(3, lambda: pyatspi.STATE_CHECKED not in states(shuffle)), "and off a second time")
    checked = [e for e in events if e[0].startswith("object:state-changed:checked") and e[2] == shuffle.name]
    check(len(checked) == 4, "each change of shuffle is told (%d)" % len(checked))

repeat = tab_to(app, "Repetir canción", "check box")
if check(repeat is not None, "Tab reaches repeat"):
    key(RETURN)
    check(pump(3, lambda: pyatspi.STATE_CHECKED in states(repeat)), "Return turns repeat on")
    key(RETURN)
    check(pump(3, lambda: pyatspi.STATE_CHECKED not in states(repeat)), "and off")

pause = tab_to(app, "Pausar", "push button")
if check(pause is not None, "Tab reaches pause"):
    events.clear()
    key(RETURN)
    check(pump(5, lambda: find(app, "Reproducir", "push button") is not None), "Return on pause pauses")
    check(pump(3, lambda: "En pausa" in announcements()), "pausing is announced (%r)" % announcements())
    # Whichever row is current: on a slow machine the 12-s track has ended by now and the list played on.
    check(pump(3, lambda: [r.endswith(", canción actual") for r in rows()].count(True) == 1
               and not any(r.endswith(", reproduciendo") for r in rows())),
          "the paused row reads as the current one (%r)" % rows())
    events.clear()
    key(KP_ENTER)
    check(pump(5, lambda: find(app, "Pausar", "push button") is not None), "Enter on play plays")
    check(pump(3, lambda: "Reproduciendo" in announcements()), "playing is announced (%r)" % announcements())
    events.clear()
    key(SPACE)
    check(pump(3, lambda: find(app, "Reproducir", "push button") is not None), "Space pauses wherever the focus is")
    key(SPACE)
    check(pump(3, lambda: find(app, "Pausar", "push button") is not None), "and plays again")

other = []
following = tab_to(app, "Canción siguiente", "push button")
if check(following is not None, "Tab reaches next"):
    # Paused, so that the list cannot play on by itself meanwhile: on a slow machine the 12-s track has
    # ended by now and the other one is current. Next goes to whichever is not.
    key(SPACE)
    pump(3, lambda: find(app, "Reproducir", "push button") is not None)
    words = {"long": "long, de Artista desconocido", "Canción de prueba": "Canción de prueba, de Orvella Ensemble"}
    current = [r.split(",")[0] for r in rows() if r.endswith(", canción actual")]
    other = [w for title, w in words.items() if [title] != current]
    check(len(current) == 1 and len(other) == 1, "one row reads as the current one (%r)" % rows())
    events.clear()
    key(RETURN)
    check(pump(5, lambda: other[0] in announcements()),
          "the new track is announced by title and artist (%r)" % announcements())
    key(KP_ENTER)
    check(pump(5, lambda: words[current[0]] in announcements() if current else False),
          "Enter goes on to the next one, announced (%r)" % announcements())

position = tab_to(app, "Posición", "slider")
if check(position is not None, "Tab reaches the position"):
    events.clear()
    key(RIGHT)
    check(pump(3, lambda: len(value_events("Posición")) == 1), "a move of the position by the user is told")
    check(pump(3, lambda: position.description.startswith("0:0") and position.description.endswith(" de 0:12")),
          "and reads as a time of the track (%r)" % position.description)

volume = tab_to(app, "Volumen", "slider")
if check(volume is not None, "Tab reaches the volume"):
    events.clear()
    key(LEFT)
    check(pump(3, lambda: volume.description == "70 %"), "Left lowers the volume to '70 %%' (%r)" % volume.description)
    check(len(value_events("Volumen")) == 1, "and the change is told once (%d)" % len(value_events("Volumen")))

def top_levels(*roles):
    found = []
    for child in app:
        try:
            if child is not None and child.getRoleName() in roles and pyatspi.STATE_SHOWING in states(child):
                found.append(child)
        except Exception:
            pass
    return found


previous = tab_to(app, "Canción anterior", "push button")
if check(previous is not None, "Tab reaches previous"):
    events.clear()
    # Well into a track, previous starts it again; at its start, it goes back one track.
    key(RETURN)
    key(RETURN)
    back = other[0] if other else "Canción de prueba, de Orvella Ensemble"
    check(pump(5, lambda: back in announcements()), "Return on previous goes back, announced (%r)" % announcements())

add = tab_to(app, "Añadir música", "push button")
if check(add is not None, "Tab reaches adding music"):
    key(RETURN)
    check(pump(10, lambda: bool(top_levels("dialog", "file chooser"))), "Return opens the open panel")
    key(ESCAPE)
    check(pump(10, lambda: not top_levels("dialog", "file chooser")), "Escape closes it")

playlist = tab_to(app, "Playlist", "list")
if check(playlist is not None, "Tab reaches the playlist"):
    events.clear()
    key(DOWN)
    key(RETURN)
    check(pump(5, lambda: bool(announcements())), "Return plays the focused row, announced (%r)" % announcements())
    check(pump(3, lambda: any(r.endswith(", reproduciendo") for r in rows())), "and its row reads as playing")

# Last, as it empties the list: the options menu, opened and chosen from the keyboard.
options = tab_to(app, "Más opciones", "push button")
if check(options is not None, "Tab reaches the options"):
    key(RETURN)
    pump(1)
    key(DOWN)
    key(RETURN)
    check(pump(5, lambda: rows() == []), "Return opens the options menu, whose entry empties the list (%r)" % rows())

print("%d failures" % len(failures), flush=True)
sys.exit(1 if failures else 0)
