"""A minimal watchdog mover: every file created in or moved into DESKTOP goes to TARGET.

Usage: /usr/bin/python3 watchdog_mover.py DESKTOP TARGET
"""
import os
import sys
import time

from watchdog.events import FileSystemEventHandler
from watchdog.observers import Observer

desktop, target = (os.path.abspath(path) for path in sys.argv[1:3])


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
