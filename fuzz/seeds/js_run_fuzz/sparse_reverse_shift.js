var a = [1, 2];
a.length = 4294967295;
a.reverse();
a.shift();
a.slice(1).concat(a).length;
