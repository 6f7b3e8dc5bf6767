"""A minimal watchdog mover: every file created in or moved into DESKTOP goes to TARGET.

Usage: /usr/bin/python3 watchdog_mover.py DESKTOP TARGET [HOLD_SECONDS]

watchdog's inotify buffer holds every move-out event that has no move-in beside it for
InotifyBuffer.delay (0.5 s by default), so that it can pair the two halves of a rename,
and its queue is first in, first out: the mover's own rename out of DESKTOP makes such
an event, and every later file waits behind it. HOLD_SECONDS sets that hold; without it
the mover is what a straightforward watchdog script gets.
"""
import os
import sys
import time

from watchdog.events import FileSystemEventHandler
from watchdog.observers import Observer
from watchdog.observers.inotify_buffer import InotifyBuffer

desktop, target = (os.path.abspath(path) for path in sys.argv[1:3])
if len(sys.argv) > 3:
    # Read when each buffer is made, so set before the observer starts.
    InotifyBuffer.delay = float(sys.argv[3])


class Mover(FileSystemEventHandler):
    def move(self, path):
        try:
            os.rename(path, os.path.join(target, os.path.basename(path)))
        except OSError:
            pass  # gone already, or not ours to move

    def on_created(self, event):
        if not event.is_directory:
            self.move(event.src_path)

    def on_moved(self, event):
        if not event.is_directory and os.path.dirname(event.dest_path) == desktop:
            self.move(event.dest_path)


observer = Observer()
observer.schedule(Mover(), desktop, recursive=False)
observer.start()
while True:
    time.sleep(3600)
