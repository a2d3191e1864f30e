"""Makes a copy of dbServer's seeded database in which the clients' first queries are answered
with texts of one size: each row that "select * from iTable where A = n;" or "... B = n;"
finds for n up to --rows gets a note that makes its text (columns joined by '|') exactly
--chars characters long; with --chars 0 those rows are removed, so the answer is empty.
Used by scripts/bench for its answer-size rows."""

import argparse
import shutil
import sqlite3
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--from", dest="source", required=True)
    ap.add_argument("--to", required=True)
    ap.add_argument("--chars", type=int, required=True)
    ap.add_argument("--rows", type=int, required=True)
    args = ap.parse_args()
    shutil.copyfile(args.source, args.to)
    db = sqlite3.connect(args.to)
    where = "A <= ? OR B <= ?"
    if args.chars == 0:
        db.execute(f"DELETE FROM iTable WHERE {where}", (args.rows, args.rows))
    else:
        rows = db.execute(
            f"SELECT id, CAST(id AS TEXT), CAST(A AS TEXT), CAST(B AS TEXT), name, "
            f"CAST(value AS TEXT) FROM iTable WHERE {where}", (args.rows, args.rows)).fetchall()
        for row in rows:
            fixed = sum(len(x or "") for x in row[1:]) + 5  # five separators before the note
            if fixed > args.chars:
                sys.exit(f"answer_size_db: a row's text is {fixed} characters without its "
                         f"note, more than --chars {args.chars}: choose a larger size")
            db.execute("UPDATE iTable SET note = ? WHERE id = ?",
                       ("x" * (args.chars - fixed), row[0]))
    db.commit()
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
