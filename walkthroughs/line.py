# gdb's $line(file, text): the number of the first line of programs/<file>
# whose code (what comes before any //) holds text. The walk-throughs stop at
# a statement by what it says, not by its line number, so that they stay true
# when lines are added to the program. (lldb does this on its own: breakpoint
# set --source-pattern-regexp.)
import gdb


class Line(gdb.Function):
    def __init__(self):
        super().__init__('line')

    def invoke(self, file, text):
        file, text = file.string(), text.string()
        with open('programs/' + file) as source:
            for number, line in enumerate(source, 1):
                if text in line.split('//')[0]:
                    return number
        raise gdb.GdbError('no line of programs/%s holds %s' % (file, text))


Line()
