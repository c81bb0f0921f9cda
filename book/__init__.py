"""The lesson book: made from a build (make.py), compared across builds
(compare.py), served as a learner edits (serve.py)."""
